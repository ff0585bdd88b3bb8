// SPDX-License-Identifier: MIT
#include "framework/window_props.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

void set_class(Display* display, Window window, const WindowIdentity& identity) {
    // XClassHint takes non-const pointers but only reads them.
    XClassHint hint;
    hint.res_name = const_cast<char*>(identity.instance);
    hint.res_class = const_cast<char*>(identity.class_name);
    XSetClassHint(display, window, &hint);
}

void set_utf8_title(Display* display, Window window, const char* title) {
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
}

// _NET_WM_PID is only meaningful together with WM_CLIENT_MACHINE: a window
// manager that kills a hung client must know the pid is on its own host.
void set_owner(Display* display, Window window) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return;
    char* names[] = {host};
    XTextProperty machine;
    if (XStringListToTextProperty(names, 1, &machine) == 0) return;
    XSetWMClientMachine(display, window, &machine);
    XFree(machine.value);

    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const long pid = static_cast<long>(getpid());  // format 32 travels as long
    XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

void set_icon(Display* display, Window window, const WindowIdentity& identity) {
    XSetIconName(display, window, identity.icon_name);
    if (identity.icon == nullptr || identity.icon_items == 0) return;
    const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    XChangeProperty(display, window, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(identity.icon),
                    static_cast<int>(identity.icon_items));
}

// Without WM_HINTS the ICCCM leaves input focus to the window manager's
// guess; some never give the keyboard to such a window.
void set_wm_hints(Display* display, Window window) {
    XWMHints* hints = XAllocWMHints();
    if (hints == nullptr) return;
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display, window, hints);
    XFree(hints);
}

// Read by the window manager when the window is first mapped: the window
// then gets the whole screen without a frame. A server without a window
// manager ignores it, and the window keeps the size it was created with.
void request_fullscreen(Display* display, Window window) {
    const Atom net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
}

long size_hint_flags(Placement placement) {
    switch (placement) {
        case Placement::user_size: return PPosition | USSize;
        case Placement::fullscreen: return USPosition | USSize;
        case Placement::program: break;
    }
    return PPosition | PSize;
}

void set_size_hints(Display* display, Window window, Placement placement) {
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) return;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    // x, y, width and height are obsolete in the ICCCM but still read by
    // old window managers; the flags are what matters.
    hints->flags = size_hint_flags(placement);
    hints->x = x;
    hints->y = y;
    hints->width = static_cast<int>(width);
    hints->height = static_cast<int>(height);
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

}  // namespace

void set_window_manager_properties(Display* display, Window window, const WindowIdentity& identity,
                                   Placement placement) {
    set_class(display, window, identity);
    set_utf8_title(display, window, identity.title);
    set_icon(display, window, identity);
    set_owner(display, window);
    set_wm_hints(display, window);
    set_size_hints(display, window, placement);
    if (placement == Placement::fullscreen) request_fullscreen(display, window);
}
