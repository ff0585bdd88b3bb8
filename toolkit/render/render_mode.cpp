// SPDX-License-Identifier: MIT
#include "toolkit/render/render_mode.h"

#include <X11/Xproto.h>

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

// Called after every change of the frame's trust, and before any request
// that changes or frees its pixmap.
// One copy for the process, of the frame that last changed: a frame that
// is not trusted withdraws only its own.
void publish_trust(const RetainedFrame& frame) {
    std::lock_guard<std::mutex> lock(published_mutex);
    const bool trusted =
        frame.valid && frame.outside_trusted && !frame.copy_pending && frame.pixmap != 0;
    if (trusted) {
        published_window = frame.window;
        published = TrustedFrame{frame.pixmap, frame.width, frame.height, frame.quiet_copies,
                                 frame.quiet_serial};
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

// Copies of areas out of a window known to be uncovered, asking for no
// answer: no event comes back, and the program is not woken for one.
void copy_quietly(RetainedFrame& frame, Display* display, Window window, const Rect* boxes,
                  int count) {
    XLockDisplay(display);  // a screenshot sees the frame before or after
    GC gc = DefaultGC(display, DefaultScreen(display));
    XGCValues saved;
    XGetGCValues(display, gc, GCGraphicsExposures, &saved);  // Xlib's own copy: no round trip
    XSetGraphicsExposures(display, gc, False);
    for (int i = 0; i < count; ++i) {
        const Rect& b = boxes[i];
        frame.quiet_serial = NextRequest(display);
        XCopyArea(display, window, frame.pixmap, gc, b.x0, b.y0, static_cast<unsigned>(b.width()),
                  static_cast<unsigned>(b.height()), b.x0, b.y0);
    }
    XSetGraphicsExposures(display, gc, saved.graphics_exposures);
    frame.quiet_copies = true;
    publish_trust(frame);
    XUnlockDisplay(display);
    XFlush(display);
}

// Copies the boxes, which lie within the pixmap, from the window into the
// pixmap. The copy is trusted once the server answers the last of them
// with NoExpose and none with GraphicsExpose; until then (and for good
// after a GraphicsExpose) Expose events are repainted. An Expose that
// arrives before the answer was generated before the copy was made, so
// the copy may hold the cleared background in its area.
void snapshot_boxes(RetainedFrame& frame, Display* display, Window window, const Rect* boxes,
                    int count) {
    // The serials must be the copies' own: no other thread may slip a
    // request in between (the sampler thread locks the display too).
    XLockDisplay(display);
    // Withdrawn while the lock keeps a screenshot out, before the copy.
    frame.valid = false;
    frame.copy_pending = true;
    frame.copy_damaged = false;
    Rect all{boxes[0]};
    for (int i = 1; i < count; ++i) all = united(all, boxes[i]);
    frame.copy_x0 = all.x0, frame.copy_y0 = all.y0, frame.copy_x1 = all.x1, frame.copy_y1 = all.y1;
    frame.copy_whole = count == 1 && all == Rect{0, 0, frame.width, frame.height};
    if (frame.copy_whole) frame.outside_trusted = false;  // until its answer
    publish_trust(frame);
    frame.copy_first_serial = NextRequest(display);
    GC gc = DefaultGC(display, DefaultScreen(display));
    for (int i = 0; i < count; ++i) {
        const Rect& b = boxes[i];
        frame.copy_serial = NextRequest(display);
        XCopyArea(display, window, frame.pixmap, gc, b.x0, b.y0, static_cast<unsigned>(b.width()),
                  static_cast<unsigned>(b.height()), b.x0, b.y0);
    }
    XUnlockDisplay(display);
    XFlush(display);
}

void snapshot_window(RetainedFrame& frame, Display* display, Window window, int x0, int y0, int x1,
                     int y1) {
    const Rect box{x0, y0, x1, y1};
    snapshot_boxes(frame, display, window, &box, 1);
}

// The box a repaint copies: what it drew, clipped to the pixmap, once the
// rest is trusted; the whole window otherwise (or when the clipped box is
// empty, which leaves nothing else to wait for).
void snapshot_drawn(RetainedFrame& frame, Display* display, Window window, int x0, int y0, int x1,
                    int y1) {
    const Rect r = intersect(Rect{x0, y0, x1, y1}, Rect{0, 0, frame.width, frame.height});
    if (!frame.outside_trusted || r.empty()) {
        snapshot_window(frame, display, window, 0, 0, frame.width, frame.height);
        return;
    }
    snapshot_window(frame, display, window, r.x0, r.y0, r.x1, r.y1);
}

// The window's size, depth and map state, asked of the server only the
// first time (or for another window); StructureNotify keeps them. A
// window whose owner does not select StructureNotify gets no such events,
// so it is asked about every time.
bool know_window(RetainedFrame& frame, Display* display, Window window) {
    if (frame.known_window == window && frame.tracked) return true;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    frame.known_window = window;
    frame.tracked = (attributes.your_event_mask & StructureNotifyMask) != 0;
    frame.known_width = attributes.width;
    frame.known_height = attributes.height;
    frame.known_depth = attributes.depth;
    frame.viewable = attributes.map_state == IsViewable;
    // Only events tell whether it is covered: until the first, it may be.
    frame.visibility_tracked = (attributes.your_event_mask & VisibilityChangeMask) != 0;
    return true;
}

// An answer to one of the pending snapshot copies, recognised by its
// request serial (answers to older copies, and to the copies that serve
// an Expose, do not matter). The answer to the last of them ends the wait.
bool answers_pending_copy(const RetainedFrame& frame, Drawable drawable, unsigned long serial,
                          int major_code) {
    return frame.copy_pending && drawable == frame.pixmap && serial >= frame.copy_first_serial &&
           serial <= frame.copy_serial && major_code == X_CopyArea;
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
    frame.exposed = true;
    const RenderMode mode = render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!frame.valid || frame.pixmap == 0 || frame.window != window) return false;

    if (!know_window(frame, display, window)) return false;
    if (frame.known_width != frame.width || frame.known_height != frame.height) {
        frame.valid = false;  // the repaint that follows makes a new pixmap
        publish_trust(frame);
        return false;
    }

    GC gc = DefaultGC(display, DefaultScreen(display));
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        const Rect r =
            intersect(Rect::sized(x, y, width, height), Rect{0, 0, frame.width, frame.height});
        if (!r.empty()) {
            XCopyArea(display, frame.pixmap, window, gc, r.x0, r.y0,
                      static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()), r.x0,
                      r.y0);
        }
    } else {
        XCopyArea(display, frame.pixmap, window, gc, 0, 0, static_cast<unsigned>(frame.width),
                  static_cast<unsigned>(frame.height), 0, 0);
    }
    XFlush(display);
    return true;
}

void retain_frame(RetainedFrame& frame, Display* display, Window window) {
    constexpr int everything = 1 << 30;
    retain_frame(frame, display, window, -everything, -everything, everything, everything);
}

void retain_frame(RetainedFrame& frame, Display* display, Window window, int x0, int y0, int x1,
                  int y1) {
    if (render_mode() == RenderMode::immediate) return;
    // No snapshot before the window has been exposed once: until then it
    // may not show what was drawn.
    if (!frame.exposed) return;

    if (!know_window(frame, display, window)) return;
    if (!frame.viewable) {
        // What was just drawn is lost, and the frame no longer shows what
        // the window should: the Expose that comes with the next mapping
        // must repaint. The answer to a copy still in flight must not make
        // it trusted again either, and the next copy takes the whole
        // window, which the mapping clears.
        frame.valid = false;
        frame.copy_pending = false;
        frame.outside_trusted = false;
        publish_trust(frame);
        return;
    }

    if (frame.window != window) {
        frame.valid = false;
        frame.outside_trusted = false;
        frame.window = window;
    }
    if (frame.pixmap != 0 && frame.width == frame.known_width &&
        frame.height == frame.known_height) {
        snapshot_drawn(frame, display, window, x0, y0, x1, y1);
        return;
    }
    frame.valid = false;
    publish_trust(frame);  // before the pixmap goes
    if (frame.pixmap != 0) XFreePixmap(display, frame.pixmap);
    frame.width = frame.known_width;
    frame.height = frame.known_height;
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(frame.width),
                                 static_cast<unsigned>(frame.height),
                                 static_cast<unsigned>(frame.known_depth));
    frame.valid = false;
    frame.outside_trusted = false;
    snapshot_window(frame, display, window, 0, 0, frame.width, frame.height);
}

void retain_frame_areas(RetainedFrame& frame, Display* display, Window window, const Rect* areas,
                        int count) {
    if (render_mode() == RenderMode::immediate || !frame.exposed) return;
    const bool parts_do = frame.valid && frame.outside_trusted && !frame.copy_pending &&
                          frame.pixmap != 0 && frame.window == window &&
                          know_window(frame, display, window) && frame.viewable &&
                          frame.width == frame.known_width && frame.height == frame.known_height;
    if (!parts_do) {
        retain_frame(frame, display, window);
        return;
    }
    constexpr int most = 16;
    Rect boxes[most];
    int n = 0;
    for (int i = 0; i < count && n < most; ++i) {
        const Rect r = intersect(areas[i], Rect{0, 0, frame.width, frame.height});
        if (!r.empty()) boxes[n++] = r;
    }
    if (n == 0 || count > most) {
        retain_frame(frame, display, window);
        return;
    }
    if (frame.visibility_tracked && frame.unobscured && frame.visibility_window == window) {
        copy_quietly(frame, display, window, boxes, n);
        return;
    }
    snapshot_boxes(frame, display, window, boxes, n);
}

// Copies that asked for no answer may be incomplete: the frame is not
// served until a copy of the whole window is answered again.
static void distrust_quiet_copies(RetainedFrame& frame) {
    if (!frame.quiet_copies) return;
    frame.quiet_copies = false;
    frame.valid = false;
}

// Whether the server sent the event before it made the last copy that
// asked for no answer: an event carries the serial of the last request
// of ours the server had handled.
static bool before_quiet_copy(const RetainedFrame& frame, const XEvent& event) {
    return event.xany.serial < frame.quiet_serial;
}

// What one event tells the frame. A copy another client sent (a window
// manager's ConfigureNotify after a move, or a forgery) tells it nothing:
// the server itself reports every change of size, mapping, visibility
// and every answer to a copy.
static void note_event(RetainedFrame& frame, const XEvent& event) {
    if (event.xany.send_event) return;
    switch (event.type) {
        case ConfigureNotify:
            if (event.xconfigure.window == frame.known_window) {
                frame.known_width = event.xconfigure.width;
                frame.known_height = event.xconfigure.height;
            }
            break;
        case MapNotify:
            if (event.xmap.window == frame.known_window) frame.viewable = true;
            break;
        case UnmapNotify:
            if (event.xunmap.window == frame.known_window) {
                frame.viewable = false;
                frame.unobscured = false;
                if (before_quiet_copy(frame, event)) distrust_quiet_copies(frame);
            }
            break;
        case VisibilityNotify: {
            // The first comes with the mapping, before the frame knows
            // its window: it is kept for whichever window it is about.
            const Window about = event.xvisibility.window;
            if (frame.known_window != 0 && about != frame.known_window) break;
            const bool unobscured = event.xvisibility.state == VisibilityUnobscured;
            // Covered before the last copy was made, or uncovered again
            // after a time unviewable (through an ancestor), which sent
            // nothing and may have held any of the copies.
            if (unobscured ? frame.unobscured && frame.visibility_window == about
                           : before_quiet_copy(frame, event))
                distrust_quiet_copies(frame);
            frame.visibility_window = about;
            frame.unobscured = unobscured;
            break;
        }
        case GraphicsExpose: {
            const XGraphicsExposeEvent& e = event.xgraphicsexpose;
            if (!answers_pending_copy(frame, e.drawable, e.serial, e.major_code)) break;
            frame.copy_damaged = true;
            if (e.count == 0 && e.serial == frame.copy_serial) {  // the last of its series
                frame.copy_pending = false;
                frame.valid = false;
            }
            break;
        }
        case NoExpose: {
            const XNoExposeEvent& e = event.xnoexpose;
            if (!answers_pending_copy(frame, e.drawable, e.serial, e.major_code)) break;
            if (e.serial != frame.copy_serial) break;  // the last copy's answer is still to come
            frame.copy_pending = false;
            frame.valid = !frame.copy_damaged;
            if (frame.copy_whole && frame.valid) {
                frame.outside_trusted = true;
                frame.quiet_copies = false;  // all of it answered for
            }
            break;
        }
        default: break;
    }
}

void note_frame_event(RetainedFrame& frame, const XEvent& event) {
    note_event(frame, event);
    publish_trust(frame);
}

void note_window_made(RetainedFrame& frame, Window window, int width, int height, int depth,
                      long event_mask) {
    frame.known_window = window;
    frame.tracked = (event_mask & StructureNotifyMask) != 0;
    frame.known_width = width;
    frame.known_height = height;
    frame.known_depth = depth;
    frame.viewable = false;  // until its MapNotify
    frame.visibility_tracked = (event_mask & VisibilityChangeMask) != 0;
}

namespace {

struct VisibilityProbe {
    Window window;
    unsigned long last_copy;
    bool found;
};

// Looks at every queued event and takes none: finds what note_event would
// withdraw the frame's trust for.
Bool spot_visibility_news(Display*, XEvent* event, XPointer arg) {
    auto* probe = static_cast<VisibilityProbe*>(static_cast<void*>(arg));
    if (event->xany.send_event) return False;  // as note_event: only the server's count
    const bool before = event->xany.serial < probe->last_copy;
    if (event->type == VisibilityNotify && event->xvisibility.window == probe->window &&
        (event->xvisibility.state == VisibilityUnobscured || before)) {
        probe->found = true;
    }
    if (event->type == UnmapNotify && event->xunmap.window == probe->window && before)
        probe->found = true;
    return False;
}

}  // namespace

bool frame_still_uncovered(Display* display, Window window, const TrustedFrame& frame) {
    if (!frame.unanswered) return true;
    // A round trip: every event the server sent before it is queued now.
    // A window hidden through an ancestor is told nothing of it.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state == IsUnviewable)
        return false;
    VisibilityProbe probe{window, frame.last_copy_serial, false};
    XEvent unused;
    XCheckIfEvent(display, &unused, spot_visibility_news,
                  static_cast<XPointer>(static_cast<void*>(&probe)));
    return !probe.found;
}

bool trusted_frame(Window window, TrustedFrame& out) {
    std::lock_guard<std::mutex> lock(published_mutex);
    if (window == 0 || published_window != window) return false;
    out = published;
    return true;
}
