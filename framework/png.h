// A PNG encoder of our own: 8-bit RGB, one IDAT of stored deflate blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Running checksums in the usual chaining style: start CRC-32 with 0 and
// Adler-32 with 1, feed pieces in order, each result is the finished value
// of everything so far.
std::uint32_t crc32_png(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t adler32_png(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// Writes one chunk: length, type, data, CRC over type and data. False when
// a write fails.
bool write_png_chunk(std::FILE* stream, const char type[4], const std::uint8_t* data,
                     std::size_t size);

// `pixels` is width * height * 3 bytes of RGB, rows top to bottom. Every
// write, the flush and the close are checked: on failure `error` is
// "cannot write screenshot PATH".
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
