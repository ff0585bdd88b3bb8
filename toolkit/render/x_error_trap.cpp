// SPDX-License-Identifier: MIT
#include "toolkit/render/x_error_trap.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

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

namespace {

const char* reporting_program = "";
std::atomic<Window> own_window{0};
std::atomic<bool> window_gone{false};

// An error that says the window no longer exists.
bool says_window_gone(const XErrorEvent& event) {
    return (event.error_code == BadWindow || event.error_code == BadDrawable) &&
           event.resourceid == own_window.load();
}

int report_x_error(Display* display, XErrorEvent* event) {
    if (says_window_gone(*event)) {
        window_gone.store(true);
        return 0;
    }
    if (window_gone.load()) return 0;
    // A single write, so lines of two threads do not mix.
    const std::string line =
        std::string(reporting_program) + ": X error: " + describe_x_error(display, *event) + "\n";
    std::fputs(line.c_str(), stderr);
    return 0;
}

}  // namespace

void report_unexpected_x_errors(const char* program, Window window) {
    reporting_program = program;
    own_window.store(window);
    window_gone.store(false);
    XSetErrorHandler(report_x_error);
}

void note_own_window_destroyed() { window_gone.store(true); }

bool own_window_gone() { return window_gone.load(); }

std::string describe_x_error(Display* display, const XErrorEvent& event) {
    char text[160] = "";
    XGetErrorText(display, event.error_code, text, sizeof text);
    // Core requests have names in Xlib's error database; an extension's
    // major code is its own.
    char request[80] = "";
    const std::string major = std::to_string(static_cast<unsigned>(event.request_code));
    XGetErrorDatabaseText(display, "XRequest", major.c_str(), "", request, sizeof request);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "request %u.%u",
                  static_cast<unsigned>(event.request_code),
                  static_cast<unsigned>(event.minor_code));
    char resource[32];
    std::snprintf(resource, sizeof resource, ", resource 0x%lx",
                  static_cast<unsigned long>(event.resourceid));
    std::string line = text;
    line += " in ";
    line += request[0] != '\0' ? std::string(request) + " (" + numbers + ")" : std::string(numbers);
    line += resource;
    return line;
}
