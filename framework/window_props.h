// SPDX-License-Identifier: MIT
// What window managers and desktops read from a top-level window besides
// its WM_NAME: the class (to match a .desktop entry's StartupWMClass and
// group windows), the UTF-8 title, the icon name and icon, the owning
// process and host, the input and initial-state hints, the size hints, a
// full-screen request, and the protocols it answers (close, ping).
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
    program,       // both are the program's defaults
    user_size,     // the user gave the size (--geometry); the place is the program's
    whole_screen,  // the window covers the screen itself: full screen without a manager
};

// Whether a window manager runs on the screen that makes a window full
// screen when asked (_NET_WM_STATE_FULLSCREEN): the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself, as a live
// manager's does, and the root's _NET_SUPPORTED lists the state. A few
// round trips.
bool manager_takes_fullscreen(Display* display, int screen);

// The window-manager protocols the window takes part in (WM_PROTOCOLS):
// WM_DELETE_WINDOW, a close request, and _NET_WM_PING, by which a manager
// tells a program that no longer answers from a busy one.
struct WindowProtocols {
    Atom wm_protocols = 0;
    Atom delete_window = 0;
    Atom ping = 0;
    // The type of the program's own client messages, when it named one
    // to intern_window_atoms; 0 otherwise.
    Atom own_message = 0;
};

// The protocols' atoms, created if need be (one round trip).
WindowProtocols intern_window_protocols(Display* display);

// Every atom a top-level window's properties and protocols need, and the
// program's own message type when `own_message` is not null, created if
// need be, in one request: one round trip for them all.
struct WindowAtoms {
    WindowProtocols protocols;
    Atom net_wm_name = 0;
    Atom utf8_string = 0;
    Atom net_wm_pid = 0;
    Atom net_wm_icon = 0;
    Atom net_wm_state = 0;
    Atom net_wm_state_fullscreen = 0;
};
WindowAtoms intern_window_atoms(Display* display, const char* own_message);

// Where the window was created, and how large: what its size hints say.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// Sets WM_CLASS, _NET_WM_NAME (UTF8_STRING), WM_ICON_NAME, _NET_WM_ICON,
// _NET_WM_PID with WM_CLIENT_MACHINE, WM_HINTS (takes input, starts in
// the normal state), and WM_NORMAL_HINTS with the position and size the
// window was created with (`box`), flagged after `placement`: PPosition | PSize,
// PPosition | USSize, or USPosition | USSize for the whole screen, and the
// least size --geometry accepts as its minimum. `fullscreen` also asks for
// _NET_WM_STATE_FULLSCREEN, so that a window manager gives the window the
// whole screen without its frame. Call before the window is first mapped,
// since window managers read these at map time. Waits for no reply: the
// atoms come from intern_window_atoms.
void set_window_manager_properties(Display* display, Window window, const WindowIdentity& identity,
                                   const WindowBox& box, Placement placement, bool fullscreen,
                                   const WindowAtoms& atoms);


// Lists both in the window's WM_PROTOCOLS.
void set_window_protocols(Display* display, Window window, const WindowProtocols& protocols);

// A close request: a format-32 client message whose first item is
// WM_DELETE_WINDOW. Another format carries bytes or shorts that may only
// happen to read as the atom.
bool is_close_request(const WindowProtocols& protocols, const XClientMessageEvent& message);

// When the message is a ping (WM_PROTOCOLS, format 32, first item
// _NET_WM_PING), sends it back to `root` as the EWMH asks, with its window
// set to the root, and flushes; answers whether it was one.
bool answer_ping(Display* display, Window root, const WindowProtocols& protocols,
                 const XClientMessageEvent& message);
