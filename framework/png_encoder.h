// SPDX-License-Identifier: MIT
// A PNG encoder of our own: 8-bit RGB, one IDAT of stored deflate blocks.
// It writes to a stream and knows nothing of files or messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Running checksums in the usual chaining style: start CRC-32 with 0 and
// Adler-32 with 1, feed pieces in order, each result is the finished value
// of everything so far.
std::uint32_t crc32_png(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t adler32_png(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// Writes one chunk: length, type, data, CRC over type and data. False when
// a write fails.
bool write_png_chunk(std::FILE* stream, const char type[4], const std::uint8_t* data,
                     std::size_t size);

// Whether an image of this size makes a valid PNG here: not empty, and
// small enough for the single IDAT chunk.
bool png_size_supported(int width, int height);

// The whole PNG of `pixels` (width * height * 3 bytes of RGB, rows top to
// bottom); false when a write fails.
bool write_png_stream(std::FILE* stream, int width, int height, const std::uint8_t* pixels);
