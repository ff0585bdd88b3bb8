// SPDX-License-Identifier: MIT
#include "toolkit/render/shapes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/render/pen.h"
#include "toolkit/render/text.h"

namespace {

// X arc angles are in 1/64 degree.
constexpr int deg0 = 0;
constexpr int deg90 = 90 * 64;
constexpr int deg180 = 180 * 64;
constexpr int deg270 = 270 * 64;

int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// --- public: primitives -----------------------------------------------------------

FillEdge fill_rounded(const DrawTarget& target, const Style& style, const Rect& box) {
    Display* display = target.display;
    const Drawable drawable = target.drawable;
    GC gc = target.gc;
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    const int w = box.width();
    const int h = box.height();
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(
                target, box,
                SpriteLook{corner_radius(w, h, font_height(style)), tinted(fill), shaded(fill),
                           style.colors[style_border], 0.5, std::nullopt}))
            return FillEdge::outlined;
    }
    XSetForeground(display, gc, style.pixels[style_fill]);
    const int r = style.radius;
    if (r > 0 && 2 * r < std::min(w, h)) {
        const unsigned d = static_cast<unsigned>(2 * r);
        XFillRectangle(display, drawable, gc, x0 + r, y0, static_cast<unsigned>(w - 2 * r),
                       static_cast<unsigned>(h));
        XFillRectangle(display, drawable, gc, x0, y0 + r, static_cast<unsigned>(w),
                       static_cast<unsigned>(h - 2 * r));
        XFillArc(display, drawable, gc, x0, y0, d, d, deg90, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y0, d, d, deg0, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90);
        XFillArc(display, drawable, gc, x0, y1 - 2 * r, d, d, deg180, deg90);
        note_drawn(target.state(), drawable, box);
        return FillEdge::bare;
    }
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
    note_solid_fill(target.state(), drawable, gc, box, style.pixels[style_fill]);
    return FillEdge::bare;
}

void stroke_rounded(const DrawTarget& target, const Style& style, const Rect& box, FillEdge under) {
    Display* display = target.display;
    const Drawable drawable = target.drawable;
    GC gc = target.gc;
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    // The sprite already carries a one-pixel outline.
    if (under == FillEdge::outlined && style.border_width < 2) return;

    use_pen(target, Pen{style.pixels[style_border], style.border_width});
    note_outline(target.state(), display, drawable, gc, Rect{x0, y0, x1 + 1, y1 + 1},
                 std::max(style.radius, 0));
    const int r = style.radius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0),
                       static_cast<unsigned>(y1 - y0));
        return;
    }
    const unsigned d = static_cast<unsigned>(2 * r);
    XDrawLine(display, drawable, gc, x0 + r, y0, x1 - r, y0);
    XDrawLine(display, drawable, gc, x1, y0 + r, x1, y1 - r);
    XDrawLine(display, drawable, gc, x0, y0 + r, x0, y1 - r);
    XDrawLine(display, drawable, gc, x0 + r, y1, x1 - r, y1);
    XDrawArc(display, drawable, gc, x0, y0, d, d, deg90, deg90);
    XDrawArc(display, drawable, gc, x1 - 2 * r, y0, d, d, deg0, deg90);
    XDrawArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90);
    XDrawArc(display, drawable, gc, x0, y1 - 2 * r, d, d, deg180, deg90);
}

namespace {

// A face's sprite: a gradient from its fill tinted at the top to its fill
// shaded at the bottom, outlined in its border colour.
SpriteLook face_look(const Style& style, int radius) {
    const Rgb fill = style.colors[style_fill];
    return SpriteLook{radius, tinted(fill), shaded(fill), style.colors[style_border], 1.0,
                      std::nullopt};
}

// The shaded face with its outline when the rounded style is on and the
// sprite can be drawn; the plain fill and outline otherwise.
void draw_face(const DrawTarget& target, const Style& style, const Rect& box, int radius) {
    if (rounded_enabled() && style.valid &&
        paint_rounded_sprite(target, box, face_look(style, radius)))
        return;
    stroke_rounded(target, style, box, fill_rounded(target, style, box));
}

int panel_radius(const Style& style, const Rect& box) {
    return corner_radius(box.width(), box.height(), font_height(style));
}

}  // namespace

void draw_panel(const DrawTarget& target, const Style& style, const Rect& box) {
    draw_face(target, style, box, panel_radius(style, box));
}

Rect panel_extent(const Style& style, const Rect& box) {
    if (!rounded_enabled() || !style.valid || box.width() <= 2 || box.height() <= 2) return box;
    return covering(box, sprite_extent(box, face_look(style, panel_radius(style, box))));
}

void leave_out_panel(const DrawTarget& target, const Style& style, const Rect& box) {
    if (rounded_enabled() && style.valid)
        leave_out_rounded_sprite(target, box, face_look(style, panel_radius(style, box)));
}

void draw_button_face(const DrawTarget& target, const Style& style, const Rect& box) {
    // Buttons keep the small radius whatever their size.
    const int radius = std::clamp(small_control_radius(font_height(style)), 0,
                                  std::max(std::min(box.width(), box.height()) / 2, 0));
    draw_face(target, style, box, radius);
}

void draw_button_label(const DrawTarget& target, const Style& style, const Rect& box,
                       std::string_view text) {
    if (style.font == nullptr || text.empty()) return;
    int inset = 2;
    if (rounded_enabled()) {
        inset = std::max(2, static_cast<int>(std::lround(radius_basis(font_height(style)) *
                                                         style_metrics.inset_scale)));
    }
    // A caption that fits is drawn as it stands: fit_text would hand back
    // a copy, and a repaint should allocate nothing.
    const int available = box.width() - 2 * inset;
    std::string shortened;
    std::string_view shown = text;
    if (available <= 0 || text_width(style.font, text) > available) {
        shortened = fit_text(style, text, available);
        shown = shortened;
    }
    if (shown.empty()) return;
    XSetFont(target.display, target.gc, style.font->fid);
    XSetForeground(target.display, target.gc, style.pixels[style_text]);
    const int tw = text_width(style.font, shown);
    int x = box.x0 + floor_div2(box.width() - tw);
    if (x - box.x0 < inset) x = box.x0 + inset;
    const int y = box.y0 + floor_div2(box.height() + style.font->ascent - style.font->descent);
    XDrawString(target.display, target.drawable, target.gc, x, y, shown.data(),
                static_cast<int>(shown.size()));
    note_text(target.state(), target.display, target.drawable, target.gc, style.font, x, y, shown);
}

FillEdge fill_gradient_panel(const DrawTarget& target, const Style& style, Rgb color,
                             const Rect& box, const PanelOptions& options) {
    if (rounded_enabled() && options.gradient) {
        if (options.white_means_style && style.valid && color == Rgb{255, 255, 255})
            color = style.colors[style_fill];
        const Rgb border = style.valid ? style.colors[style_border] : darkened(color);
        const int radius = corner_radius(box.width(), box.height(), font_height(style));
        if (paint_rounded_sprite(target, box,
                                 SpriteLook{radius, tinted(color), shaded(color), border,
                                            options.shadow_factor, std::nullopt}))
            return FillEdge::outlined;
    }
    // The caller has set the GC's foreground.
    XFillRectangle(target.display, target.drawable, target.gc, box.x0, box.y0,
                   static_cast<unsigned>(box.width()), static_cast<unsigned>(box.height()));
    note_drawn(target.state(), target.drawable, box);
    return FillEdge::bare;
}
