// SPDX-License-Identifier: MIT
// The screenshot as a PNG file: the encoder (png_encoder.h) written
// through the safe replacement of a file (file_replace.h).
#pragma once

#include <cstdint>
#include <string>

#include "framework/png_encoder.h"

// `pixels` is width * height * 3 bytes of RGB, rows top to bottom. Every
// write, the flush and the close are checked: on failure `error` is
// "cannot write screenshot PATH", followed by ": " and the reason when
// the path was refused (a link planted in a shared folder, paths.h).
// Missing folders are created.
// A regular file (or a new one) is written to a temporary file beside it
// that replaces it only when complete, so a failure leaves an existing
// file untouched. Anything else (a device, a FIFO) is written in place
// and never removed; a FIFO without a reader fails at once, and a write
// that waits for a slow reader gives up as soon as `give_up_fd` (when not
// negative) becomes readable.
bool write_png(const std::string& path, int width, int height, const std::uint8_t* pixels,
               std::string& error, int give_up_fd = -1);

// Whether the last write_png failed only because `give_up_fd` ended it
// (a stop while the target was not taking data), not by an error.
bool png_write_gave_up();
