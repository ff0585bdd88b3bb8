// SPDX-License-Identifier: MIT
// Repaint strategy and the retained frame.
//
// Widgets draw straight into the window. After every full repaint the
// finished window is copied into a server-side back pixmap (unless the mode
// is immediate), and Expose events are answered from that copy instead of
// drawing again.
#pragma once

#include <X11/Xlib.h>

#include "toolkit/render/rect.h"

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The process-wide mode, resolved from BRAMBLE_RENDER_MODE on first use.
// The option parser assigns through the reference (command line wins).
RenderMode& render_mode();

// "immediate" and "dirty" (exact) select those modes; anything else,
// null included, is retained.
RenderMode parse_render_mode_env(const char* value);

struct RetainedFrame {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    Window window = 0;
    // The pixmap holds a complete copy of the window as the last full
    // repaint left it. Only the server can tell: a part of the window
    // covered by another one at the moment of the copy is not copied, and
    // the server answers the copy with GraphicsExpose instead of NoExpose.
    // So `valid` waits for that answer (copy_pending meanwhile).
    bool valid = false;
    bool exposed = false;
    bool copy_pending = false;
    bool copy_damaged = false;      // a GraphicsExpose came for the pending copy
    // Request serials of the pending copies: a snapshot may copy several
    // boxes, the last of which has copy_serial.
    unsigned long copy_first_serial = 0;
    unsigned long copy_serial = 0;
    bool copy_whole = false;        // the pending copy is of the whole window
    int copy_x0 = 0, copy_y0 = 0, copy_x1 = 0, copy_y1 = 0;  // the box it took
    // A copy of the whole window was answered NoExpose and nothing since
    // can have changed the window outside the box a repaint draws in: a
    // repaint then copies only that box, the rest of the pixmap already
    // holding what the window shows there.
    bool outside_trusted = false;

    // What the window's StructureNotify events say of it, so that neither
    // an Expose nor a snapshot costs a round trip: asked once, then kept
    // up to date by note_frame_event.
    Window known_window = 0;
    int known_width = 0;
    int known_height = 0;
    int known_depth = 0;
    bool viewable = false;
    bool tracked = false;  // the owner selects StructureNotify: events keep the above

    // The owner selects VisibilityChangeMask, and its last VisibilityNotify
    // said the window is viewable with nothing over it or past the screen.
    // A copy of areas out of such a window asks for no answer: it is
    // complete unless the window was covered meanwhile, which a
    // VisibilityNotify still to be handled tells (or an UnmapNotify).
    bool visibility_tracked = false;
    Window visibility_window = 0;  // the window the last VisibilityNotify was about
    bool unobscured = false;
    // Copies were made that way since the frame was last answered for:
    // the next VisibilityNotify other than "unobscured", an "unobscured"
    // that follows one (the window was unviewable in between, which sends
    // none) or an UnmapNotify withdraws the frame's trust.
    bool quiet_copies = false;
    unsigned long quiet_serial = 0;  // the request serial of the last such copy

    // A copy names the same pixmap, and the destruction of either
    // withdraws it from trusted_frame: copy only a frame still fresh (as a
    // context set up by value is).
    RetainedFrame() = default;
    RetainedFrame(const RetainedFrame&) = default;
    RetainedFrame& operator=(const RetainedFrame&) = default;
    ~RetainedFrame();
};

// Each window's frame lives in its RenderContext. A frame that goes away
// withdraws what it published for trusted_frame; so does one started
// afresh for a new window (reset_frame), whose record would otherwise
// name another window's pixmap.
void reset_frame(RetainedFrame& frame);

// The frame of drawing that has no context (RepaintScope's form without
// one). Never retained: nothing serves an Expose from it.
RetainedFrame& detached_retained_frame();

// True when the Expose is fully served from the back pixmap; false means
// the caller repaints the whole window.
bool serve_expose(RetainedFrame& frame, Display* display, Window window, int x, int y, int width,
                  int height);

// Last step of every full repaint, right after its XFlush. A repaint of a
// window that is not viewable leaves the frame untrusted, so the next
// Expose repaints rather than show an older picture.
void retain_frame(RetainedFrame& frame, Display* display, Window window);

// The same for a repaint that drew nothing outside the box (x0, y0) to
// (x1, y1), exclusive, and left the window there as the repaint before
// it: only the box is copied once a copy of the whole window is trusted,
// so the cost follows the layout rather than the window's size.
void retain_frame(RetainedFrame& frame, Display* display, Window window, int x0, int y0, int x1,
                  int y1);

// The same for a repaint that sent nothing outside `areas` (at most 16),
// the window showing elsewhere what the frame holds: while the frame is
// trusted, only the areas are copied; otherwise the whole window is.
void retain_frame_areas(RetainedFrame& frame, Display* display, Window window, const Rect* areas,
                        int count);

// The back pixmap while it holds, for certain, the window as the last
// full repaint left it: the server answered the copy that filled it with
// NoExpose, and no other copy into it is on its way. A screenshot reads
// it rather than the window, which another window may cover. Safe from
// another thread that holds the display lock (XLockDisplay) from this
// call until it has read the pixmap: the frame is withdrawn before any
// request that changes or frees the pixmap is sent, and those wait for
// the lock.
// A frame filled by copies that asked for no answer is certain only if
// the window stayed uncovered until the last of them (`last_copy_serial`)
// was made: `unanswered` says so, and the reader asks
// frame_still_uncovered.
struct TrustedFrame {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    bool unanswered = false;
    unsigned long last_copy_serial = 0;
};
bool trusted_frame(Window window, TrustedFrame& out);

// For a reader that holds the display lock. True for an answered frame;
// for an unanswered one, one round trip shows whether the copies were
// complete: the window is not hidden through an ancestor, and no event
// the server sent is queued that would withdraw the frame's trust (the
// main thread tells the frame those it takes before it gives the lock
// back). Leaves the queue as it was.
bool frame_still_uncovered(Display* display, Window window, const TrustedFrame& frame);

// Every event the owner receives may tell the frame something: the
// window's ConfigureNotify, MapNotify, UnmapNotify and VisibilityNotify
// (its size and whether it can be copied), and the GraphicsExpose or
// NoExpose that answers a snapshot copy. None of them calls for a repaint by itself.
// The owner passes every event here; one that is kept from it leaves the
// frame with a stale size.
void note_frame_event(RetainedFrame& frame, const XEvent& event);

// Tells the frame what it would otherwise ask the server once: the size
// and depth the caller just created `window` with, unmapped, and the
// events it selected on it (`event_mask`). With StructureNotify among
// them, the events keep the rest, and no repaint or snapshot asks.
void note_window_made(RetainedFrame& frame, Window window, int width, int height, int depth,
                      long event_mask);
