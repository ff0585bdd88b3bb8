// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Creates the parent directories of `path` one prefix at a time, ignoring
// errors (the open that follows reports the real problem). Nothing for a
// path without "/" or whose only "/" leads.
void create_parent_directories(const std::string& path);
