#pragma once

#include <X11/Xlib.h>

#include <string>

// Captures the window (retrying while it is solid black) and writes it as
// PNG. Called with the display locked. False with `error` set on failure.
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);
