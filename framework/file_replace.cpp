// SPDX-License-Identifier: MIT
#include "framework/file_replace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// A target that is not a regular file (a FIFO, a device) is written in
// place. It is opened without blocking, so that a FIFO nobody reads fails
// at once (ENXIO) instead of waiting for a reader, and every write waits
// with poll: until the target takes more, or until `give_up_fd` becomes
// readable, which ends the write as a failure.
struct PatientSink {
    int fd = -1;
    int give_up_fd = -1;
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
            write_gave_up = true;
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

bool write_in_place(const std::string& path, const StreamWriter& writer, int give_up_fd) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    auto* sink = new PatientSink{fd, give_up_fd};
    std::FILE* stream = fopencookie(
        sink, "wb", cookie_io_functions_t{nullptr, patient_write, nullptr, patient_close});
    if (stream == nullptr) {
        patient_close(sink);
        return false;
    }
    // Unbuffered: the stream never holds bytes back, so nothing at process
    // exit (which flushes every stream) can get stuck behind a stalled
    // reader; the writes are large blocks anyway.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    bool ok = writer.write(stream, writer.data);
    ok = std::fflush(stream) == 0 && ok;
    ok = std::fclose(stream) == 0 && ok;
    return ok;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A fresh file beside `target` for the new picture, created with the
// usual permission bits (0666 less the umask). -1 when the directory
// does not let us.
int create_temporary(const std::string& target, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string stem =
        directory_of(target) + "/." + target.substr(target.rfind('/') + 1) + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
        const int fd =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A regular target: the picture goes to a temporary file in the same
// directory, which replaces the target (rename) only once every write,
// the flush and the close have succeeded. So a failure (a full disk)
// leaves an existing picture as it was; only the temporary file goes.
// `existing` is the target's status when there is one; the new file
// takes over its permission bits (and its owner, where we may).
// `no_room_beside` tells that the directory refused the temporary file
// for want of permission.
bool write_replacing(const std::string& target, const struct stat* existing,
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
        unlink(temporary.c_str());
        return false;
    }
    bool ok = writer.write(stream, writer.data);
    ok = std::fflush(stream) == 0 && ok;
    ok = std::fclose(stream) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool write_file_safely(const std::string& path, const StreamWriter& writer, int give_up_fd) {
    write_gave_up = false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        struct stat link {};
        // A dangling symbolic link: the new file is made where it points.
        if (lstat(path.c_str(), &link) == 0) return write_in_place(path, writer, give_up_fd);
        bool no_room_beside = false;
        return write_replacing(path, nullptr, writer, no_room_beside);
    }
    if (!S_ISREG(st.st_mode)) return write_in_place(path, writer, give_up_fd);
    // Replacing a file needs no write permission on it, but writing over
    // it did: a file we may not write stays refused.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    // Through a symbolic link the file it points to is replaced, and the
    // link stays.
    std::string target = path;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return false;
        target = resolved;
        std::free(resolved);
    }
    bool no_room_beside = false;
    if (write_replacing(target, &st, writer, no_room_beside)) return true;
    // A directory we may not add to still lets us write the existing file
    // where it is, as a plain overwrite would (without the protection).
    // Any other failure leaves the file alone.
    return no_room_beside && write_in_place(target, writer, give_up_fd);
}

bool file_write_gave_up() { return write_gave_up; }
