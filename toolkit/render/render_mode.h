// Repaint strategy and the retained frame.
//
// Widgets draw straight into the window. After every full repaint the
// finished window is copied into a server-side back pixmap (unless the mode
// is immediate), and Expose events are answered from that copy instead of
// drawing again.
#pragma once

#include <X11/Xlib.h>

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
    bool valid = false;
    bool exposed = false;
};

// Read-only view for tests and diagnostics.
const RetainedFrame& retained_frame();

// True when the Expose is fully served from the back pixmap; false means
// the caller repaints the whole window.
bool serve_expose(Display* display, Window window, int x, int y, int width, int height);

// Last step of every full repaint, right after its XFlush.
void retain_frame(Display* display, Window window);
