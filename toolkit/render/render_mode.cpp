#include "toolkit/render/render_mode.h"

#include <cstdlib>
#include <cstring>

namespace {

RetainedFrame frame;

// Copies the whole window into the pixmap, which must match its size.
void snapshot_window(Display* display, Window window) {
    XCopyArea(display, window, frame.pixmap, DefaultGC(display, DefaultScreen(display)), 0, 0,
              static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), 0, 0);
    frame.valid = true;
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

const RetainedFrame& retained_frame() { return frame; }

bool serve_expose(Display* display, Window window, int x, int y, int width, int height) {
    frame.exposed = true;
    const RenderMode mode = render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!frame.valid || frame.pixmap == 0 || frame.window != window) return false;

    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (attributes.width != frame.width || attributes.height != frame.height) {
        frame.valid = false;  // the repaint that follows makes a new pixmap
        return false;
    }

    GC gc = DefaultGC(display, DefaultScreen(display));
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        const int x0 = x > 0 ? x : 0;
        const int y0 = y > 0 ? y : 0;
        const int x1 = x + width < frame.width ? x + width : frame.width;
        const int y1 = y + height < frame.height ? y + height : frame.height;
        if (x0 < x1 && y0 < y1) {
            XCopyArea(display, frame.pixmap, window, gc, x0, y0, static_cast<unsigned>(x1 - x0),
                      static_cast<unsigned>(y1 - y0), x0, y0);
        }
    } else {
        XCopyArea(display, frame.pixmap, window, gc, 0, 0, static_cast<unsigned>(frame.width),
                  static_cast<unsigned>(frame.height), 0, 0);
    }
    XFlush(display);
    return true;
}

void retain_frame(Display* display, Window window) {
    if (render_mode() == RenderMode::immediate) return;
    // No snapshot before the window has been exposed once: until then it
    // may not show what was drawn.
    if (!frame.exposed) return;

    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    if (attributes.map_state != IsViewable) return;  // keep the old frame

    if (frame.window != window) {
        frame.valid = false;
        frame.window = window;
    }
    if (frame.pixmap != 0 && frame.width == attributes.width && frame.height == attributes.height) {
        snapshot_window(display, window);
        return;
    }
    if (frame.pixmap != 0) XFreePixmap(display, frame.pixmap);
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(frame.width),
                                 static_cast<unsigned>(frame.height),
                                 static_cast<unsigned>(attributes.depth));
    frame.valid = false;
    snapshot_window(display, window);
}
