// SPDX-License-Identifier: MIT
// A scoped X error trap.
//
// Xlib's default error handler ends the process. Requests that can fail
// for reasons outside our control (reading back a window that is unmapped
// or partly off screen) are wrapped in a trap: the constructor syncs so
// that earlier errors are not counted, records errors raised for this
// display from then on, and the destructor syncs once more and restores
// the previous handler. Errors of other displays, or of requests before
// the trap, go to the handler that was installed before.
//
// Traps may be used from two threads at once (the sampler thread reads
// the window for a screenshot while the main thread draws): a trap holds
// XLockDisplay for its whole life, so other threads' requests on that
// display wait until it ends; the set of live traps is guarded by a
// mutex, our handler stays installed while any trap lives, and an error
// goes to the live trap of its display with the latest first serial not
// after the error's serial.
#pragma once

#include <X11/Xlib.h>

#include <string>

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);

    // For a trap whose last request waits for a reply (XGetImage,
    // XGetGeometry): once that reply is in, every error of the requests
    // before it has been handled, so the two syncs would only add round
    // trips. Errors of requests sent before the trap still go to the
    // previous handler by their serial.
    struct ReplyBound {};
    XErrorTrap(Display* display, ReplyBound);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Syncs, then answers whether any request inside the trap failed.
    bool failed();
    // The first error code seen (Success when none). Does not sync.
    int error_code() const;

private:
    friend int x_error_trap_handler(Display*, XErrorEvent*);
    Display* display_;
    unsigned long first_serial_;
    int error_code_ = Success;
    XErrorTrap* outer_ = nullptr;
    bool sync_at_end_ = true;
    void begin(bool sync);
};

// The program's handler for the X errors no trap takes, in place of
// Xlib's default, which prints several lines and ends the process.
//
// The program's own window may be destroyed by another client (a window
// manager's kill, xkill). Requests already on their way then fail with
// BadWindow or BadDrawable naming it: such an error only marks the window
// gone, and so does the server's DestroyNotify of it, passed on with
// note_own_window_destroyed (one that another client sent proves
// nothing); the owner ends when own_window_gone() says so. Every other
// error is written to standard error as one line, "PROGRAM: X error:
// ...", and the program carries on; once the window is gone, errors are
// its echoes and are not written. Safe from any thread.
void report_unexpected_x_errors(const char* program, Window own_window);
void note_own_window_destroyed();
bool own_window_gone();

// The one line (without the program's name or a newline) that tells an
// error: its text, the request and the resource, as in
// "BadValue (integer parameter out of range for operation) in X_ChangeGC
// (request 56.0), resource 0x1e00002".
std::string describe_x_error(Display* display, const XErrorEvent& event);
