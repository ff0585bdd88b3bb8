// Rounded, anti-aliased shapes and the drawing primitives widgets use.
//
// With the rounded style on, panels, button faces and entry fills are
// rasterised in software into an ARGB sprite and blended over the window
// pixels read back from the server; what is cached, and sent, is the
// sprite's plan (ShapePlan below): only its non-opaque ring is read back
// and blended, its opaque inside is written as known colours. Everywhere
// else (no theme, no TrueColor visual, tiny boxes, a window that cannot be
// read) they fall back to plain X rectangles and arcs. Layers: fill_rounded and
// stroke_rounded are the plain layer, paint_rounded_sprite the shaded one,
// draw_panel / draw_button_face combine them.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

#include "toolkit/render/context.h"
#include "toolkit/render/shape_core.h"
#include "toolkit/render/shape_paint.h"

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1);
void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1);
void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                int x1, int y1);
void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                      int y0, int x1, int y1);
void draw_button_label(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                       int y0, int x1, int y1, std::string_view text);
void fill_gradient_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb color,
                         bool gradient, double shadow_factor, int x0, int y0, int x1, int y1,
                         bool white_means_style);

// Process-wide flags shared with the widgets.
struct SpriteFillRect {
    bool set = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
extern SpriteFillRect last_sprite_fill;
extern bool panel_sprite_drawn;

