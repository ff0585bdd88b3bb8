// SPDX-License-Identifier: MIT
// A draw sets what it relies on: the shared GC's foreground, line width,
// line style and (when given) font, all in one request, so that no draw
// inherits what another left in the GC.
#pragma once

#include <X11/Xlib.h>

#include "toolkit/render/shape_state.h"

struct Pen {
    unsigned long foreground = 0;
    int line_width = 0;
    int line_style = LineSolid;
    Font font = 0;  // 0: the GC keeps its font
};

inline void use_pen(Display* display, GC gc, const Pen& pen) {
    XGCValues values;
    values.foreground = pen.foreground;
    values.line_width = pen.line_width;
    values.line_style = pen.line_style;
    values.font = pen.font;
    unsigned long mask = GCForeground | GCLineWidth | GCLineStyle;
    if (pen.font != 0) mask |= GCFont;
    XChangeGC(display, gc, mask, &values);
}

inline void use_pen(const DrawTarget& target, const Pen& pen) {
    use_pen(target.display, target.gc, pen);
}
