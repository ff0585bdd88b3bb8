// What window managers and desktops read from a top-level window besides
// its WM_NAME: the class (to match a .desktop entry's StartupWMClass and
// group windows), the UTF-8 title, the owning process and host, and the
// size hints.
#pragma once

#include <X11/Xlib.h>

struct WindowIdentity {
    const char* instance;    // WM_CLASS res_name, e.g. "ravelmon"
    const char* class_name;  // WM_CLASS res_class, e.g. "Ravelmon"
    const char* title;       // the same text as WM_NAME
};

// Sets WM_CLASS, _NET_WM_NAME (UTF8_STRING), _NET_WM_PID with
// WM_CLIENT_MACHINE, and WM_NORMAL_HINTS with the window's current
// position and size: program-specified (PSize) by default, user-specified
// (USPosition | USSize) when `user_geometry` is set because the user chose
// the size on the command line. Call before the window is first mapped,
// since window managers read these at map time. Costs one round trip
// (the window's geometry).
void set_window_manager_properties(Display* display, Window window, const WindowIdentity& identity,
                                   bool user_geometry);
