// SPDX-License-Identifier: MIT
// Writing a file so that a failure leaves what was there.
//
// A regular file (or a new one) is written to a temporary file beside it
// that replaces it only when complete. Anything else (a device, a FIFO) is
// written in place and never removed; a FIFO without a reader fails at
// once, and a write that waits for a slow reader gives up as soon as
// `give_up_fd` (when not negative) becomes readable.
#pragma once

#include <cstdio>
#include <string>

// What goes into the file: `write` is called once with the open stream and
// `data`, and answers false when a write failed.
struct StreamWriter {
    bool (*write)(std::FILE* stream, const void* data);
    const void* data;
};

// False when the file could not be written (nothing is reported).
bool write_file_safely(const std::string& path, const StreamWriter& writer, int give_up_fd = -1);

// Whether the last write_file_safely failed only because `give_up_fd`
// ended it, not by an error of the target.
bool file_write_gave_up();
