// SPDX-License-Identifier: MIT
// Writing a file so that a failure leaves what was there.
//
// The path is resolved by resolve_for_writing (paths.h): missing folders
// are made, and a link planted in a shared folder is refused. A regular
// file (or a new one) is written to a temporary file beside it that
// replaces it only when complete. Anything else (a device, a FIFO) is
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

// False when the file could not be written. `refusal` is then the reason
// when the path itself was refused (a planted link), and empty otherwise
// (nothing else is reported).
bool write_file_safely(const std::string& path, const StreamWriter& writer, int give_up_fd,
                       std::string& refusal);

// Whether the last write_file_safely failed only because `give_up_fd`
// ended it, not by an error of the target.
bool file_write_gave_up();

// An unbuffered stream on `fd`, a FIFO or a device opened with
// O_NONBLOCK: a write waits with poll until the target takes it, and
// fails (short) once `give_up_fd` (when not negative) becomes readable,
// so that a reader that stops reading holds up no one for good.
// Closing the stream closes `fd`. Null (and `fd` closed) on failure.
std::FILE* open_patient_stream(int fd, int give_up_fd);
