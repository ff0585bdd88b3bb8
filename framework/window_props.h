// SPDX-License-Identifier: MIT
// What window managers and desktops read from a top-level window besides
// its WM_NAME: the class (to match a .desktop entry's StartupWMClass and
// group windows), the UTF-8 title, the icon name and icon, the owning
// process and host, the input and initial-state hints, the size hints and
// a full-screen request.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

struct WindowIdentity {
    const char* instance;    // WM_CLASS res_name, e.g. "ravelmon"
    const char* class_name;  // WM_CLASS res_class, e.g. "Ravelmon"
    const char* title;       // the same text as WM_NAME
    const char* icon_name;   // WM_ICON_NAME, the short name of an iconified window
    // The _NET_WM_ICON value (width, height, ARGB pixels, per image), or
    // null for none.
    const unsigned long* icon = nullptr;
    std::size_t icon_items = 0;
};

// Who chose the window's place and size.
enum class Placement {
    program,     // both are the program's defaults
    user_size,   // the user gave the size (--geometry); the place is the program's
    fullscreen,  // the user asked for the whole screen
};

// Sets WM_CLASS, _NET_WM_NAME (UTF8_STRING), WM_ICON_NAME, _NET_WM_ICON,
// _NET_WM_PID with WM_CLIENT_MACHINE, WM_HINTS (takes input, starts in
// the normal state), and WM_NORMAL_HINTS with the window's current
// position and size, flagged after `placement`: PPosition | PSize,
// PPosition | USSize, or USPosition | USSize for full screen, which also
// asks for _NET_WM_STATE_FULLSCREEN so that a window manager drops its
// frame. Call before the window is first mapped, since window managers
// read these at map time. Costs one round trip (the window's geometry).
void set_window_manager_properties(Display* display, Window window, const WindowIdentity& identity,
                                   Placement placement);
