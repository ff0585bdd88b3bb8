#include "toolkit/render/x_error_trap.h"

#include <mutex>

namespace {

// Guards the list of live traps, the saved handler and every trap's
// error_code_. Xlib calls the error handler with the display's lock held,
// so the order is always display lock, then this mutex; nothing here
// calls into a display while holding it.
std::mutex trap_mutex;
XErrorTrap* innermost_trap = nullptr;
XErrorHandler previous_handler = nullptr;

}  // namespace

int x_error_trap_handler(Display* display, XErrorEvent* event) {
    XErrorHandler forward = nullptr;
    {
        std::lock_guard<std::mutex> lock(trap_mutex);
        // Serials grow per display, so the trap with the latest first
        // serial at or before the error is the one its request ran in.
        XErrorTrap* owner = nullptr;
        for (XErrorTrap* trap = innermost_trap; trap != nullptr; trap = trap->outer_) {
            if (trap->display_ != display || event->serial < trap->first_serial_) continue;
            if (owner == nullptr || trap->first_serial_ > owner->first_serial_) owner = trap;
        }
        if (owner != nullptr) {
            if (owner->error_code_ == Success) owner->error_code_ = event->error_code;
            return 0;
        }
        forward = previous_handler;
    }
    // Called without the mutex: the default handler exits the process.
    return forward != nullptr ? forward(display, event) : 0;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) { begin(true); }

XErrorTrap::XErrorTrap(Display* display, ReplyBound) : display_(display), sync_at_end_(false) {
    begin(false);
}

void XErrorTrap::begin(bool sync) {
    // The display lock is held for the trap's whole life. Other threads'
    // requests wait, so every error inside belongs to this trap, and the
    // error of this thread is read by this thread: Xlib takes the display
    // lock before calling the handler, and a second thread holding it
    // while waiting for a reply would otherwise deadlock with us.
    XLockDisplay(display_);
    if (sync) XSync(display_, False);
    first_serial_ = NextRequest(display_);
    std::lock_guard<std::mutex> lock(trap_mutex);
    outer_ = innermost_trap;
    innermost_trap = this;
    if (outer_ == nullptr) previous_handler = XSetErrorHandler(x_error_trap_handler);
}

XErrorTrap::~XErrorTrap() {
    if (sync_at_end_) XSync(display_, False);
    {
        std::lock_guard<std::mutex> lock(trap_mutex);
        // Traps of two displays need not end in the order they began.
        for (XErrorTrap** link = &innermost_trap; *link != nullptr; link = &(*link)->outer_) {
            if (*link == this) {
                *link = outer_;
                break;
            }
        }
        if (innermost_trap == nullptr) {
            XSetErrorHandler(previous_handler);
            previous_handler = nullptr;
        }
    }
    XUnlockDisplay(display_);
}

bool XErrorTrap::failed() {
    XSync(display_, False);
    return error_code() != Success;
}

int XErrorTrap::error_code() const {
    std::lock_guard<std::mutex> lock(trap_mutex);
    return error_code_;
}
