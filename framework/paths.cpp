// SPDX-License-Identifier: MIT
#include "framework/paths.h"

#include <sys/stat.h>

void create_parent_directories(const std::string& path) {
    const std::size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;

    // Each prefix that ends at a "/" (or at the end of the directory part)
    // is created in turn; mkdir errors such as EEXIST are ignored because
    // the open that follows reports whatever really went wrong.
    std::string prefix;
    prefix.reserve(last_slash + 1);
    for (std::size_t i = 0; i <= last_slash; ++i) {
        const bool at_boundary = i == last_slash || path[i] == '/';
        if (!at_boundary) {
            prefix.push_back(path[i]);
            continue;
        }
        if (!prefix.empty() && prefix != ".") mkdir(prefix.c_str(), 0777);
        prefix.push_back('/');
    }
}
