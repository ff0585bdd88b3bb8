// SPDX-License-Identifier: MIT
// Repaint strategy and the retained frame.
//
// A repaint draws into a server-side back pixmap of the window and copies
// what it drew to the window (frame_wanted). The modes differ in how an
// Expose is answered: from the pixmap, whole (retained) or its exposed
// rectangle (dirty), or by drawing the window again (immediate, which
// keeps a pixmap only for a screenshot).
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

// Whether a repaint draws into the frame and copies it to the window. The
// retained and dirty modes serve an Expose from it; the immediate mode
// keeps none (a repaint draws straight into the window, saving the
// server a window-sized copy of each whole repaint and the pixmap's
// memory) unless a screenshot will read it: the program sets
// `frame_for_screenshot` before its first repaint when one is asked for.
bool& frame_for_screenshot();
bool frame_wanted();

// The window's picture, kept on the server: every repaint draws into its
// pixmap and copies what it drew to the window (present_drawing,
// draw_ops.h), so the pixmap holds, for certain, the program's own
// picture whatever covers the window or lies off the screen. An Expose is
// served from it, and a screenshot reads it.
struct RetainedFrame {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    Window window = 0;
    // The pixmap holds the whole picture the last repaint drew.
    bool valid = false;

    // What the window's StructureNotify events say of it, so that neither
    // an Expose nor a repaint costs a round trip: asked once, then kept
    // up to date by note_frame_event.
    Window known_window = 0;
    int known_width = 0;
    int known_height = 0;
    int known_depth = 0;
    bool tracked = false;  // the owner selects StructureNotify: events keep the above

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
// one). Never drawn into: nothing serves an Expose from it.
RetainedFrame& detached_retained_frame();

// True when the Expose is served from the pixmap (the retained mode
// copies all of it, the dirty mode the exposed rectangle); false means
// the caller repaints the whole window, as the immediate mode always does.
bool serve_expose(RetainedFrame& frame, Display* display, Window window, int x, int y, int width,
                  int height);

// Where a repaint of the window draws: the frame's pixmap, made at the
// window's size (`fresh` then: it holds only the background pixel, and the
// repaint must draw all of it), or the window itself when its size is not
// known. The frame is withdrawn until show_frame.
Drawable frame_drawable(RetainedFrame& frame, Display* display, Window window,
                        unsigned long background, bool& fresh);
// Copies the boxes (count < 0: the whole pixmap) from the pixmap to the
// window; the pixmap holds the whole picture again.
void show_frame(RetainedFrame& frame, Display* display, Window window, const Rect* boxes,
                int count);

// The back pixmap while it holds the window's whole picture as the last
// repaint drew it. A screenshot reads it rather than the window, which
// another window may cover or the screen's edge cut. Safe from another
// thread that holds the display lock (XLockDisplay) from this call until
// it has read the pixmap: the main thread draws into the pixmap and frees
// it only while it holds that lock.
struct TrustedFrame {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
};
bool trusted_frame(Window window, TrustedFrame& out);

// Every event the owner receives may tell the frame something: the
// window's ConfigureNotify its size. None calls for a repaint by itself. The owner passes every event here;
// one that is kept from it leaves the frame with a stale size.
void note_frame_event(RetainedFrame& frame, const XEvent& event);

// Learns the window's size and depth if the frame does not know them
// (one round trip the first time; StructureNotify keeps them after), as
// a repaint into the frame does: a repaint straight into the window
// gives its shapes the size from here. False when the server cannot say.
bool know_frame_window(RetainedFrame& frame, Display* display, Window window);

// Tells the frame what it would otherwise ask the server once: the size
// and depth the caller just created `window` with, unmapped, and the
// events it selected on it (`event_mask`). With StructureNotify among
// them, the events keep the rest, and no repaint or snapshot asks.
void note_window_made(RetainedFrame& frame, Window window, int width, int height, int depth,
                      long event_mask);
