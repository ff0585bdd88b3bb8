// SPDX-License-Identifier: MIT
// Finding where an output file goes without being led elsewhere.
//
// A path is walked one component at a time from an open folder, so that
// the entry checked is the entry used. A symbolic link is followed only
// when it cannot have been planted by someone else: in a folder that its
// group or everyone may write to, the link must belong to the user or to
// the folder's owner (the rule of the kernel's protected_symlinks, which
// is often off and never covers a folder without the sticky bit). Every
// component is checked, links met inside a link's target too: a planted
// link anywhere on the way redirects the write as surely as one at the
// end.
#pragma once

#include <sys/stat.h>

#include <string>

struct ResolvedPath {
    int folder = -1;        // O_PATH descriptor of the folder holding `name`
    std::string name;       // the entry: never a symbolic link unless `kernel_link`
    bool exists = false;    // `status` holds the entry's status
    struct stat status {};  // lstat-like; the linked file's for a kernel_link
    // `name` is a link of /proc (such as /proc/self/fd/1, where /dev/stdout
    // leads), which names an open file rather than a path: only the kernel
    // can follow it, so it is opened with the link followed.
    bool kernel_link = false;
    bool refused = false;  // a planted link stopped the walk

    ResolvedPath() = default;
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;
    ~ResolvedPath();
    void reset();
};

// Resolves `path` for writing a file there. The missing folders of the
// path itself are created on the way (0777 less the umask), from the
// first after a leading "/" or "./"; folders in a link's target are not.
// False with `reason` set: the system's text for the error, or the
// refusal of a planted link (with `where.refused`). A path that names a
// folder ("x/", "x/.", "..") fails with EISDIR before anything is created.
bool resolve_for_writing(const std::string& path, ResolvedPath& where, std::string& reason);

// O_NOFOLLOW unless the entry is a link of /proc, for opening `where.name`.
int nofollow_flag(const ResolvedPath& where);

// Whether `opened` (fstat of what was opened) is the entry that was
// resolved, so that nothing was swapped in between.
bool same_file(const struct stat& opened, const ResolvedPath& where);
