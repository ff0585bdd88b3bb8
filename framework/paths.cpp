// SPDX-License-Identifier: MIT
#include "framework/paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// As many links as the kernel follows in one lookup.
constexpr int most_links = 40;

struct Component {
    std::string name;
    bool may_create;  // a folder of the path as given, not of a link's target
};

// Whether the text names a folder rather than a file: it ends in "/",
// "/." or "/..", or is "." or "..". (Also true for "".)
bool names_folder(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

// The components of `text` ("" and "." dropped) put before those waiting.
void put_in_front(const std::string& text, bool may_create, std::deque<Component>& todo) {
    std::vector<Component> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        if (!name.empty() && name != ".") parts.push_back({std::move(name), may_create});
        start = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& shown, const std::string& name) {
    if (shown.empty()) return name;
    return shown.back() == '/' ? shown + name : shown + "/" + name;
}

// The kernel's rule: in a folder its group or everyone may write to, only
// a link of the user or of the folder's owner is followed.
bool may_follow(const struct stat& link, const struct stat& folder) {
    const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

bool on_proc(int folder) {
    struct statfs fs {};
    return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The target of the link open (O_PATH) as `fd`; false with errno set.
bool read_link(int fd, const struct stat& st, std::string& target) {
    std::size_t size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 64) + 1;
    for (;;) {
        std::vector<char> buffer(size);
        const ssize_t n = readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (size > PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        size *= 2;  // it grew since the fstat
    }
}

}  // namespace

ResolvedPath::~ResolvedPath() { reset(); }

void ResolvedPath::reset() {
    if (folder >= 0) close(folder);
    folder = -1;
    name.clear();
    exists = false;
    status = {};
    kernel_link = false;
    refused = false;
}

bool resolve_for_writing(const std::string& path, ResolvedPath& where, std::string& reason) {
    where.reset();
    const auto fail = [&](int error_number) {
        where.reset();
        reason = std::strerror(error_number);
        return false;
    };
    if (path.empty()) return fail(ENOENT);
    if (names_folder(path)) return fail(EISDIR);
    const auto move_to = [&](int folder) {
        if (where.folder >= 0) close(where.folder);
        where.folder = folder;
    };
    const auto move_to_root = [&] {
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0) move_to(root);
        return root >= 0;
    };
    const bool absolute = path[0] == '/';
    where.folder = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (where.folder < 0) return fail(errno);
    std::string shown = absolute ? "/" : "";  // the folder's path, for the refusal
    std::deque<Component> todo;
    put_in_front(path, true, todo);
    int links = 0;
    while (!todo.empty()) {
        const Component c = todo.front();
        todo.pop_front();
        const bool last = todo.empty();
        const std::string here = joined(shown, c.name);
        int fd = openat(where.folder, c.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && !last && c.may_create) {
            // Ignoring the result: the open tells what went wrong.
            mkdirat(where.folder, c.name.c_str(), 0777);
            fd = openat(where.folder, c.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno != ENOENT || !last) return fail(errno);
            where.name = c.name;
            return true;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int error_number = errno;
            close(fd);
            return fail(error_number);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (last) {
                close(fd);
                where.name = c.name;
                where.exists = true;
                where.status = st;
                return true;
            }
            if (!S_ISDIR(st.st_mode)) {
                close(fd);
                return fail(ENOTDIR);
            }
            move_to(fd);
            shown = here;
            continue;
        }
        struct stat folder {};
        if (fstat(where.folder, &folder) != 0) {
            const int error_number = errno;
            close(fd);
            return fail(error_number);
        }
        if (!may_follow(st, folder)) {
            close(fd);
            where.reset();
            where.refused = true;
            reason = "refusing to follow symbolic link " + here +
                     ": another user's link in a folder others can write to";
            return false;
        }
        if (++links > most_links) {
            close(fd);
            return fail(ELOOP);
        }
        if (on_proc(where.folder)) {
            close(fd);
            if (last) {
                where.name = c.name;
                where.kernel_link = true;
                where.exists = fstatat(where.folder, c.name.c_str(), &where.status, 0) == 0;
                if (!where.exists && errno != ENOENT) return fail(errno);
                return true;
            }
            const int next = openat(where.folder, c.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) return fail(errno);
            move_to(next);
            shown = here;
            continue;
        }
        std::string target;
        const bool read = read_link(fd, st, target);
        const int error_number = errno;
        close(fd);
        if (!read) return fail(error_number);
        if (target.empty()) return fail(ENOENT);
        if (last && names_folder(target)) return fail(EISDIR);
        put_in_front(target, false, todo);
        if (target[0] == '/') {
            if (!move_to_root()) return fail(errno);
            shown = "/";
        }
    }
    // The last link led to a folder ("/", or only "." components).
    return fail(EISDIR);
}

int nofollow_flag(const ResolvedPath& where) { return where.kernel_link ? 0 : O_NOFOLLOW; }

bool same_file(const struct stat& opened, const ResolvedPath& where) {
    return where.exists && opened.st_dev == where.status.st_dev &&
           opened.st_ino == where.status.st_ino;
}
