// SPDX-License-Identifier: MIT
#include "toolkit/render/per_display.h"

// Tests the default visual's class and depth, then the pixmap format listed for that depth, since
// depth 24 may also be packed at 24 bits a pixel.
bool has_word_pixels(Display* display) {
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    if (DefaultVisual(display, screen)->c_class != TrueColor || depth < 24) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);  // Xlib's own copy
    // Stays false when no listed format has the screen's depth.
    bool ok = false;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    }
    if (formats != nullptr) XFree(formats);
    return ok;
}
