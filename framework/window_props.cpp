// SPDX-License-Identifier: MIT
#include "framework/window_props.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "framework/options.h"
#include "toolkit/render/x_error_trap.h"

namespace {

void set_class(Display* display, Window window, const WindowIdentity& identity) {
    // XClassHint takes non-const pointers but only reads them.
    XClassHint hint;
    hint.res_name = const_cast<char*>(identity.instance);
    hint.res_class = const_cast<char*>(identity.class_name);
    XSetClassHint(display, window, &hint);
}

void set_utf8_title(Display* display, Window window, const char* title, const WindowAtoms& atoms) {
    XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
}

// _NET_WM_PID is only meaningful together with WM_CLIENT_MACHINE: a window
// manager that kills a hung client must know the pid is on its own host.
void set_owner(Display* display, Window window, const WindowAtoms& atoms) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return;
    char* names[] = {host};
    XTextProperty machine;
    if (XStringListToTextProperty(names, 1, &machine) == 0) return;
    XSetWMClientMachine(display, window, &machine);
    XFree(machine.value);

    const long pid = static_cast<long>(getpid());  // format 32 travels as long
    XChangeProperty(display, window, atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

void set_icon(Display* display, Window window, const WindowIdentity& identity,
              const WindowAtoms& atoms) {
    XSetIconName(display, window, identity.icon_name);
    if (identity.icon == nullptr || identity.icon_items == 0) return;
    XChangeProperty(display, window, atoms.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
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
void request_fullscreen(Display* display, Window window, const WindowAtoms& atoms) {
    const Atom fullscreen = atoms.net_wm_state_fullscreen;
    XChangeProperty(display, window, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
}

long size_hint_flags(Placement placement) {
    switch (placement) {
        case Placement::user_size: return PPosition | USSize;
        case Placement::whole_screen: return USPosition | USSize;
        case Placement::program: break;
    }
    return PPosition | PSize;
}

void set_size_hints(Display* display, Window window, const WindowBox& box, Placement placement) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    // x, y, width and height are obsolete in the ICCCM but still read by
    // old window managers; the flags are what matters.
    hints->flags = size_hint_flags(placement) | PMinSize;
    hints->x = box.x;
    hints->y = box.y;
    hints->width = box.width;
    hints->height = box.height;
    // The fixed layout does not shrink; below this it is cut off, and the
    // user could not have asked for less.
    hints->min_width = min_window_width;
    hints->min_height = min_window_height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

// The window a property of `window` names (type WINDOW), or 0, also when
// `window` does not exist.
Window named_window(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    // The reply or the error ends the trap's requests.
    XErrorTrap trap(display, XErrorTrap::ReplyBound{});
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
        // Format 32 items are longs on the client side.
        if (type == XA_WINDOW && format == 32 && items == 1)
            named = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return trap.error_code() == Success ? named : 0;
}

bool lists_atom(Display* display, Window window, Atom property, Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, XA_ATOM, &type, &format,
                           &items, &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool found = false;
    if (type == XA_ATOM && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items && !found; ++i) found = atoms[i] == wanted;
    }
    XFree(data);
    return found;
}

}  // namespace

bool manager_takes_fullscreen(Display* display, int screen) {
    // Not created: a server where no manager named them has none.
    char check_name[] = "_NET_SUPPORTING_WM_CHECK";
    char supported_name[] = "_NET_SUPPORTED";
    char fullscreen_name[] = "_NET_WM_STATE_FULLSCREEN";
    char* names[] = {check_name, supported_name, fullscreen_name};
    Atom atoms[3] = {};
    XInternAtoms(display, names, 3, True, atoms);
    if (atoms[0] == 0 || atoms[1] == 0 || atoms[2] == 0) return false;
    const Window root = RootWindow(display, screen);
    // A manager that has gone leaves the root naming a window that no
    // longer exists, or that another client has been given since.
    const Window manager = named_window(display, root, atoms[0]);
    if (manager == 0 || named_window(display, manager, atoms[0]) != manager) return false;
    return lists_atom(display, root, atoms[1], atoms[2]);
}

WindowProtocols intern_window_protocols(Display* display) {
    char protocols_name[] = "WM_PROTOCOLS";
    char delete_name[] = "WM_DELETE_WINDOW";
    char ping_name[] = "_NET_WM_PING";
    char* names[] = {protocols_name, delete_name, ping_name};
    Atom atoms[3] = {};
    XInternAtoms(display, names, 3, False, atoms);
    return WindowProtocols{atoms[0], atoms[1], atoms[2]};
}

void set_window_protocols(Display* display, Window window, const WindowProtocols& protocols) {
    Atom listed[] = {protocols.delete_window, protocols.ping};
    XSetWMProtocols(display, window, listed, 2);
}

bool is_close_request(const WindowProtocols& protocols, const XClientMessageEvent& message) {
    return message.format == 32 && static_cast<Atom>(message.data.l[0]) == protocols.delete_window;
}

bool answer_ping(Display* display, Window root, const WindowProtocols& protocols,
                 const XClientMessageEvent& message) {
    if (message.format != 32 || message.message_type != protocols.wm_protocols ||
        static_cast<Atom>(message.data.l[0]) != protocols.ping) {
        return false;
    }
    // The manager's timestamp and our window (data.l[1], l[2]) go back as
    // they came.
    XEvent pong{};
    pong.xclient = message;
    pong.xclient.window = root;
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &pong);
    XFlush(display);
    return true;
}

WindowAtoms intern_window_atoms(Display* display, const char* own_message) {
    const char* names[] = {"WM_PROTOCOLS",  "WM_DELETE_WINDOW", "_NET_WM_PING",
                           "_NET_WM_NAME",  "UTF8_STRING",      "_NET_WM_PID",
                           "_NET_WM_ICON",  "_NET_WM_STATE",    "_NET_WM_STATE_FULLSCREEN",
                           own_message};
    const int count = own_message != nullptr ? 10 : 9;
    Atom atoms[10] = {};
    // XInternAtoms takes non-const names but only reads them.
    XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
    WindowAtoms out;
    out.protocols = WindowProtocols{atoms[0], atoms[1], atoms[2], atoms[9]};
    out.net_wm_name = atoms[3];
    out.utf8_string = atoms[4];
    out.net_wm_pid = atoms[5];
    out.net_wm_icon = atoms[6];
    out.net_wm_state = atoms[7];
    out.net_wm_state_fullscreen = atoms[8];
    return out;
}

void set_window_manager_properties(Display* display, Window window, const WindowIdentity& identity,
                                   const WindowBox& box, Placement placement, bool fullscreen,
                                   const WindowAtoms& atoms) {
    set_class(display, window, identity);
    set_utf8_title(display, window, identity.title, atoms);
    set_icon(display, window, identity, atoms);
    set_owner(display, window, atoms);
    set_wm_hints(display, window);
    set_size_hints(display, window, box, placement);
    if (fullscreen) request_fullscreen(display, window, atoms);
}
