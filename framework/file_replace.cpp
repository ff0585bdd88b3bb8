// SPDX-License-Identifier: MIT
#include "framework/file_replace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "framework/paths.h"

namespace {

// A target that is not a regular file (a FIFO, a device) is written in
// place. It is opened without blocking, so that a FIFO nobody reads fails
// at once (ENXIO) instead of waiting for a reader, and every write waits
// with poll: until the target takes more, or until `give_up_fd` becomes
// readable, which ends the write as a failure.
struct PatientSink {
    int fd = -1;
    int give_up_fd = -1;
    std::atomic<bool>* gave_up = nullptr;  // set when give_up_fd ended a write
};

// Set when a write ended because `give_up_fd` said so, not by a failure
// of the target. One thread at a time writes a file this way.
std::atomic<bool> write_gave_up{false};

// fopencookie's write: all of `size` or a short count on failure.
ssize_t patient_write(void* cookie, const char* data, std::size_t size) {
    const auto* sink = static_cast<const PatientSink*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(sink->fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) break;
        pollfd waits[2] = {{sink->fd, POLLOUT, 0}, {sink->give_up_fd, POLLIN, 0}};
        const nfds_t count = sink->give_up_fd >= 0 ? 2 : 1;
        if (poll(waits, count, -1) < 0 && errno != EINTR) break;
        if (count == 2 && (waits[1].revents & POLLIN) != 0) {
            if (sink->gave_up != nullptr) *sink->gave_up = true;
            break;
        }
        // POLLERR or POLLHUP on the target: the next write reports it.
    }
    return static_cast<ssize_t>(done);
}

int patient_close(void* cookie) {
    auto* sink = static_cast<PatientSink*>(cookie);
    const int result = close(sink->fd);
    delete sink;
    return result;
}

std::FILE* patient_stream(int fd, int give_up_fd, std::atomic<bool>* gave_up) {
    auto* sink = new PatientSink{fd, give_up_fd, gave_up};
    std::FILE* stream = fopencookie(
        sink, "wb", cookie_io_functions_t{nullptr, patient_write, nullptr, patient_close});
    if (stream == nullptr) {
        patient_close(sink);
        return nullptr;
    }
    // Unbuffered: the stream never holds bytes back, so nothing at process
    // exit (which flushes every stream) can get stuck behind a stalled
    // reader.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// The resolved entry as it is, written over: a FIFO or a device, or a
// regular file when no temporary file may go beside it. Only the entry
// that was resolved is written (nothing swapped in since), and a regular
// one is emptied only once that is sure.
bool write_in_place(const ResolvedPath& where, const StreamWriter& writer, int give_up_fd) {
    const int fd = openat(where.folder, where.name.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow_flag(where));
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !same_file(st, where) ||
        (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return false;
    }
    std::FILE* stream = patient_stream(fd, give_up_fd, &write_gave_up);
    if (stream == nullptr) return false;
    bool ok = writer.write(stream, writer.data);
    ok = std::fflush(stream) == 0 && ok;
    ok = std::fclose(stream) == 0 && ok;
    return ok;
}

// The longest part of the target's name a temporary name repeats: enough
// to tell whose it is, short enough that the temporary name fits wherever
// the target's does.
constexpr std::size_t temporary_stem_bytes = 32;

// `name` cut to at most `bytes`, not inside a UTF-8 character (a file
// system that checks names would refuse half of one).
std::string name_prefix(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// A fresh file in the target's folder for the new picture, created with
// the usual permission bits (0666 less the umask). Its name is short of
// its own (".", the start of the target's name, ".tmp", the pid and a
// counter), so that a target name at the file system's limit still gets
// one. -1 when the folder does not let us.
int create_temporary(const ResolvedPath& target, std::string& name) {
    static std::atomic<unsigned> counter{0};
    long name_max = fpathconf(target.folder, _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".tmp" + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
        const long room = name_max - 1 - static_cast<long>(suffix.size());
        const std::size_t stem =
            room > 0 ? std::min(temporary_stem_bytes, static_cast<std::size_t>(room)) : 0;
        name = "." + name_prefix(target.name, stem) + suffix;
        const int fd = openat(target.folder, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A regular target: the picture goes to a temporary file in the same
// folder, which replaces the target's entry (renameat) only once every
// write, the flush and the close have succeeded. So a failure (a full
// disk) leaves an existing picture as it was; only the temporary file
// goes. The rename replaces the entry itself: whatever may have been put
// there meanwhile (a link too) is replaced, never written through.
// `existing` is the target's status when there is one; the new file takes
// over its permission bits (and its owner, where we may).
// `no_room_beside` tells that the folder refused the temporary file for
// want of permission.
bool write_replacing(const ResolvedPath& target, const struct stat* existing,
                     const StreamWriter& writer, bool& no_room_beside) {
    std::string temporary;
    const int fd = create_temporary(target, temporary);
    no_room_beside = fd < 0 && (errno == EACCES || errno == EPERM);
    if (fd < 0) return false;
    if (existing != nullptr) {
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            // Not ours to give away: the file stays with its writer.
        }
        fchmod(fd, existing->st_mode & 07777);
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlinkat(target.folder, temporary.c_str(), 0);
        return false;
    }
    bool ok = writer.write(stream, writer.data);
    ok = std::fflush(stream) == 0 && ok;
    ok = std::fclose(stream) == 0 && ok;
    ok = ok && renameat(target.folder, temporary.c_str(), target.folder, target.name.c_str()) == 0;
    if (!ok) unlinkat(target.folder, temporary.c_str(), 0);
    return ok;
}

}  // namespace

bool write_file_safely(const std::string& path, const StreamWriter& writer, int give_up_fd,
                       std::string& refusal) {
    write_gave_up = false;
    refusal.clear();
    ResolvedPath where;
    std::string reason;
    if (!resolve_for_writing(path, where, reason)) {
        if (where.refused) refusal = reason;
        return false;
    }
    bool no_room_beside = false;
    // A new file; where a link the user may follow points nowhere, it is
    // made where the link points.
    if (!where.exists)
        return !where.kernel_link && write_replacing(where, nullptr, writer, no_room_beside);
    // Through a link of /proc (/dev/stdout) only the open file is known,
    // not a folder to put a temporary file in.
    if (where.kernel_link || !S_ISREG(where.status.st_mode))
        return write_in_place(where, writer, give_up_fd);
    // Replacing a file needs no write permission on it, but writing over
    // it did: a file we may not write stays refused.
    if (faccessat(where.folder, where.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Through a symbolic link the file it points to is replaced (the walk
    // ended at it), and the link stays.
    if (write_replacing(where, &where.status, writer, no_room_beside)) return true;
    // A folder we may not add to still lets us write the existing file
    // where it is, as a plain overwrite would (without the protection).
    // Any other failure leaves the file alone.
    return no_room_beside && write_in_place(where, writer, give_up_fd);
}

bool file_write_gave_up() { return write_gave_up; }

std::FILE* open_patient_stream(int fd, int give_up_fd) {
    return patient_stream(fd, give_up_fd, nullptr);
}
