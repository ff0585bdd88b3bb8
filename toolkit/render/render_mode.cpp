// SPDX-License-Identifier: MIT
#include "toolkit/render/render_mode.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "toolkit/render/rect.h"

namespace {

// What trusted_frame answers, for the screenshot thread: the frame's
// fields belong to the main thread, this copy to whoever holds the mutex.
std::mutex published_mutex;
Window published_window = 0;
TrustedFrame published;

// Whether the published copy is this frame's. Under published_mutex.
bool publishes(const RetainedFrame& frame) {
    return (frame.window != 0 && published_window == frame.window) ||
           (published.pixmap != 0 && published.pixmap == frame.pixmap);
}

// Called after every change of the frame, and before any request that
// changes or frees its pixmap. One copy for the process, of the frame
// that last changed: a frame that is not valid withdraws only its own.
void publish(const RetainedFrame& frame) {
    std::lock_guard<std::mutex> lock(published_mutex);
    if (frame.valid && frame.pixmap != 0) {
        published_window = frame.window;
        published = TrustedFrame{frame.pixmap, frame.width, frame.height};
    } else if (publishes(frame)) {
        published_window = 0;
        published = TrustedFrame{};
    }
}

void withdraw(const RetainedFrame& frame) {
    std::lock_guard<std::mutex> lock(published_mutex);
    if (!publishes(frame)) return;
    published_window = 0;
    published = TrustedFrame{};
}

// The window's size and depth, asked of the server only the first time
// (or for another window); StructureNotify keeps them. A window whose
// owner does not select StructureNotify gets no such events, so it is
// asked about every time.
bool know_window(RetainedFrame& frame, Display* display, Window window) {
    if (frame.known_window == window && frame.tracked) return true;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    frame.known_window = window;
    frame.tracked = (attributes.your_event_mask & StructureNotifyMask) != 0;
    frame.known_width = attributes.width;
    frame.known_height = attributes.height;
    frame.known_depth = attributes.depth;
    return true;
}

// Copies boxes out of the pixmap through the screen's default GC, whose
// graphics exposures are turned off (once: Xlib keeps the GC's values and
// sends only a change): a pixmap is never covered, an answer would only
// wake the program, and no copy the program makes waits for one.
void copy_out(RetainedFrame& frame, Display* display, Window window, const Rect* boxes,
              int count) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetGraphicsExposures(display, gc, False);
    for (int i = 0; i < count; ++i) {
        const Rect r = intersect(boxes[i], Rect{0, 0, frame.width, frame.height});
        if (r.empty()) continue;
        XCopyArea(display, frame.pixmap, window, gc, r.x0, r.y0, static_cast<unsigned>(r.width()),
                  static_cast<unsigned>(r.height()), r.x0, r.y0);
    }
}

}  // namespace

RenderMode parse_render_mode_env(const char* value) {
    if (value == nullptr) return RenderMode::retained;
    if (std::strcmp(value, "immediate") == 0) return RenderMode::immediate;
    if (std::strcmp(value, "dirty") == 0) return RenderMode::dirty;
    return RenderMode::retained;
}

RenderMode& render_mode() {
    static RenderMode mode = parse_render_mode_env(std::getenv("BRAMBLE_RENDER_MODE"));
    return mode;
}

bool& frame_for_screenshot() {
    static bool wanted = false;
    return wanted;
}

bool frame_wanted() { return render_mode() != RenderMode::immediate || frame_for_screenshot(); }

RetainedFrame::~RetainedFrame() { withdraw(*this); }

void reset_frame(RetainedFrame& frame) {
    withdraw(frame);
    frame = RetainedFrame{};
}

RetainedFrame& detached_retained_frame() {
    static RetainedFrame frame;
    return frame;
}

bool serve_expose(RetainedFrame& frame, Display* display, Window window, int x, int y, int width,
                  int height) {
    const RenderMode mode = render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!frame.valid || frame.pixmap == 0 || frame.window != window) return false;
    if (!know_window(frame, display, window)) return false;
    if (frame.known_width != frame.width || frame.known_height != frame.height)
        return false;  // the repaint that follows makes a new pixmap
    const Rect box = mode == RenderMode::dirty && width > 0 && height > 0
                         ? Rect::sized(x, y, width, height)
                         : Rect{0, 0, frame.width, frame.height};
    copy_out(frame, display, window, &box, 1);
    XFlush(display);
    return true;
}

Drawable frame_drawable(RetainedFrame& frame, Display* display, Window window,
                        unsigned long background, bool& fresh) {
    fresh = false;
    if (!know_window(frame, display, window) || frame.known_width <= 0 ||
        frame.known_height <= 0)
        return window;
    if (frame.pixmap != 0 && frame.window == window && frame.width == frame.known_width &&
        frame.height == frame.known_height)
        return frame.pixmap;
    frame.valid = false;
    withdraw(frame);  // before the pixmap goes
    if (frame.pixmap != 0) XFreePixmap(display, frame.pixmap);
    frame.window = window;
    frame.width = frame.known_width;
    frame.height = frame.known_height;
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(frame.width),
                                 static_cast<unsigned>(frame.height),
                                 static_cast<unsigned>(frame.known_depth));
    // What the window shows where no repaint draws.
    GC gc = DefaultGC(display, DefaultScreen(display));
    XGCValues saved;
    XGetGCValues(display, gc, GCForeground, &saved);  // Xlib's own copy: no round trip
    XSetForeground(display, gc, background);
    XSetClipMask(display, gc, None);
    XFillRectangle(display, frame.pixmap, gc, 0, 0, static_cast<unsigned>(frame.width),
                   static_cast<unsigned>(frame.height));
    XSetForeground(display, gc, saved.foreground);
    fresh = true;
    return frame.pixmap;
}

void show_frame(RetainedFrame& frame, Display* display, Window window, const Rect* boxes,
                int count) {
    if (frame.pixmap == 0 || frame.window != window) return;
    if (count < 0) {
        const Rect all{0, 0, frame.width, frame.height};
        copy_out(frame, display, window, &all, 1);
    } else {
        copy_out(frame, display, window, boxes, count);
    }
    frame.valid = true;
    publish(frame);
}

// A copy another client sent (a window manager's ConfigureNotify after a
// move, or a forgery) tells the frame nothing: the server itself reports
// every change of size.
void note_frame_event(RetainedFrame& frame, const XEvent& event) {
    if (event.xany.send_event) return;
    if (event.type == ConfigureNotify && event.xconfigure.window == frame.known_window) {
        frame.known_width = event.xconfigure.width;
        frame.known_height = event.xconfigure.height;
    }
}

void note_window_made(RetainedFrame& frame, Window window, int width, int height, int depth,
                      long event_mask) {
    frame.known_window = window;
    frame.tracked = (event_mask & StructureNotifyMask) != 0;
    frame.known_width = width;
    frame.known_height = height;
    frame.known_depth = depth;
}

bool know_frame_window(RetainedFrame& frame, Display* display, Window window) {
    return know_window(frame, display, window);
}

bool trusted_frame(Window window, TrustedFrame& out) {
    std::lock_guard<std::mutex> lock(published_mutex);
    if (window == 0 || published_window != window) return false;
    out = published;
    return true;
}
