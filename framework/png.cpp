// SPDX-License-Identifier: MIT
// The screenshot file: the encoder's stream, written by the safe
// replacement of a file, with the message a failure gives.
#include "framework/png.h"

#include <atomic>

#include "framework/file_replace.h"

namespace {

struct Picture {
    int width;
    int height;
    const std::uint8_t* pixels;
};

std::atomic<bool> gave_up{false};  // written and read by the screenshot thread

bool write_picture(std::FILE* stream, const void* data) {
    const auto* p = static_cast<const Picture*>(data);
    return write_png_stream(stream, p->width, p->height, p->pixels);
}

}  // namespace

bool write_png(const std::string& path, int width, int height, const std::uint8_t* pixels,
               std::string& error, int give_up_fd) {
    error.clear();
    gave_up = false;
    const std::string failure = "cannot write screenshot " + path;
    // An empty image is not a valid PNG, and one too large would not fit
    // the single IDAT chunk; neither gets a file.
    if (!png_size_supported(width, height)) {
        error = failure;
        return false;
    }
    const Picture picture{width, height, pixels};
    std::string refusal;
    if (!write_file_safely(path, StreamWriter{write_picture, &picture}, give_up_fd, refusal)) {
        gave_up = file_write_gave_up();
        error = refusal.empty() ? failure : failure + ": " + refusal;
        return false;
    }
    return true;
}

bool png_write_gave_up() { return gave_up; }
