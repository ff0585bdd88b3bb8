// SPDX-License-Identifier: MIT
// Rounded, anti-aliased shapes and the drawing primitives widgets use.
//
// With the rounded style on, panels, button faces and entry fills are
// rasterised in software into an ARGB sprite and blended over the window
// pixels read back from the server; what is cached, and sent, is the
// sprite's plan (ShapePlan, shape_core.h): only its non-opaque ring is
// read back and blended, its opaque inside is written as known colours
// (shape_paint.h). Everywhere else (no theme, no TrueColor visual, tiny
// boxes, a window that cannot be read) they fall back to plain X
// rectangles and arcs. Layers: fill_rounded and stroke_rounded are the
// plain layer, paint_rounded_sprite the shaded one, draw_panel and
// draw_button_face combine them.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

#include "toolkit/render/context.h"
#include "toolkit/render/shape_core.h"
#include "toolkit/render/shape_paint.h"

// Each primitive draws `box` (edges x0 <= x < x1 as widgets keep them) on
// the target with the style, and keeps what it must in the target's shape
// state.

// What a fill left at its edge, for the outline drawn after it on the
// same box: a shaded fill's sprite carries a one-pixel outline of the
// style's border colour, which a thin outline would only draw again.
enum class FillEdge : unsigned char { bare, outlined };

FillEdge fill_rounded(const DrawTarget& target, const Style& style, const Rect& box);
// `under`: what the fill of this box just before it returned (bare: none).
void stroke_rounded(const DrawTarget& target, const Style& style, const Rect& box,
                    FillEdge under = FillEdge::bare);
void draw_panel(const DrawTarget& target, const Style& style, const Rect& box);
void draw_button_face(const DrawTarget& target, const Style& style, const Rect& box);
void draw_button_label(const DrawTarget& target, const Style& style, const Rect& box,
                       std::string_view text);

// How fill_gradient_panel draws: shaded at all (`gradient`), the shadow's
// share of the metrics' opacity, and whether pure white stands for the
// style's fill colour.
struct PanelOptions {
    bool gradient = true;
    double shadow_factor = 1.0;
    bool white_means_style = false;
};
// Outlined when the panel was shaded: its sprite carries the outline, and
// the caller draws none.
FillEdge fill_gradient_panel(const DrawTarget& target, const Style& style, Rgb color,
                             const Rect& box, const PanelOptions& options);
