#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// Captures the window (retrying while it is solid black) and writes it as
// PNG. Called with the display locked. False with `error` set on failure:
// "XGetImage failed", "screenshot is solid black after retries" or
// "cannot write screenshot PATH".
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);

// One read-back of the window's top-left width x height pixels into `rgb`
// (resized to width * height * 3, rows top to bottom). Red, green and blue
// are bits 16-23, 8-15 and 0-7 of each pixel value. An X error (such as an
// unmapped window) is trapped and answered as false. `all_black` tells
// whether every byte came out 0.
bool grab_window_rgb(Display* display, Window window, int width, int height,
                     std::vector<std::uint8_t>& rgb, bool& all_black);
