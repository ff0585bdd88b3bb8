// SPDX-License-Identifier: MIT
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// The window's pixels as RGB, width * height * 3 bytes, rows top to bottom.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The window's picture, retrying while it is solid black. Called with the
// display locked. The retained frame, which every repaint draws into
// (trusted_frame), is read rather than the window, so a window covered by
// another one or partly off the screen is photographed as drawn; without
// a frame (before the first repaint) the window itself is read, and a
// window another one covers is a failure. False with `error` set on failure: "XGetImage
// failed", "the window is covered by another window" or "screenshot is
// solid black after retries".
bool capture_window(Display* display, Window window, WindowPicture& picture, std::string& error);

// capture_window, then the PNG (write_png), whose failure is "cannot write
// screenshot PATH". The sampler thread does the two steps itself, so as to
// hold the display lock for the capture only.
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);

// One read-back of the window's top-left width x height pixels into `rgb`
// (resized to width * height * 3, rows top to bottom), in the colours the
// screen shows: pixel values are decoded by the window's visual, through
// its channel masks (TrueColor; DirectColor then looks each channel up in
// the colormap) or its colormap (the other classes). An X error (such as an unmapped window) is
// trapped and answered as false. `all_black` tells whether every byte came out 0.
bool grab_window_rgb(Display* display, Window window, int width, int height,
                     std::vector<std::uint8_t>& rgb, bool& all_black);
