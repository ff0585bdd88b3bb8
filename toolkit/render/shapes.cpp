// SPDX-License-Identifier: MIT
#include "toolkit/render/shapes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/pen.h"
#include "toolkit/render/text.h"

namespace {

// X arc angles are in 1/64 degree.
constexpr int deg0 = 0;
constexpr int deg90 = 90 * 64;
constexpr int deg180 = 180 * 64;
constexpr int deg270 = 270 * 64;

// Halves rounding down, where plain division rounds toward zero: -3 gives -((3 + 1) / 2) = -2, not
// -1. Centring thus leans the same way whether the text is narrower or wider than its box.
int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// --- public: primitives -----------------------------------------------------------

FillEdge fill_rounded(const DrawTarget& target, const Style& style, const Rect& box) {
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    const int w = box.width();
    const int h = box.height();
    // The shaded sprite comes first. If it is off, the style is not valid or the sprite cannot be
    // painted, control falls through to the plain fill below, which carries no outline, hence
    // `bare`.
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(
                target, box,
                SpriteLook{corner_radius(w, h, font_height(style)), tinted(fill), shaded(fill),
                           style.colors[style_border], 0.5, std::nullopt}))
            return FillEdge::outlined;
    }
    draw_foreground(target, style.pixels[style_fill]);
    const int r = style.radius;
    // The test is strict so that both bands below keep a positive size: with r = 10, a box 20 wide
    // is filled as a plain rectangle.
    if (r > 0 && 2 * r < std::min(w, h)) {
        const int d = 2 * r;
        // Two overlapping bands cover all but the four r by r corners: for a 40 by 20 box with r =
        // 5 they are 30 by 20 and 40 by 10. They pass no note of their own, since one call after
        // the arcs tells of the whole box.
        draw_fill(target, Rect::sized(x0 + r, y0, w - 2 * r, h), DrawNote::none);
        draw_fill(target, Rect::sized(x0, y0 + r, w, h - 2 * r), DrawNote::none);
        // X measures arc angles counterclockwise from three o'clock, so a quarter starting at 90
        // degrees is the top-left corner.
        draw_arc(target, x0, y0, d, d, deg90, deg90, true);
        draw_arc(target, x1 - 2 * r, y0, d, d, deg0, deg90, true);
        draw_arc(target, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90, true);
        draw_arc(target, x0, y1 - 2 * r, d, d, deg180, deg90, true);
        draw_unknown(target, box);
        return FillEdge::bare;
    }
    draw_fill(target, box);
    return FillEdge::bare;
}

void stroke_rounded(const DrawTarget& target, const Style& style, const Rect& box, FillEdge under) {
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    // The sprite already carries a one-pixel outline.
    if (under == FillEdge::outlined && style.border_width < 2) return;

    draw_pen(target, Pen{style.pixels[style_border], style.border_width});
    // The right and bottom lines lie on x1 and y1 themselves, so the bounds reach one pixel
    // further: edges 0 and 10 touch pixels 0 to 10, which is the half-open range 0 to 11.
    const Rect outline{x0, y0, x1 + 1, y1 + 1};
    const int r = style.radius;
    if (r <= 0) {
        draw_rectangle(target, x0, y0, x1 - x0, y1 - y0, outline, 0);
        return;
    }
    // Told of as one rounded outline, drawn as its lines and corners.
    draw_outline_note(target, outline, r);
    const int d = 2 * r;
    // The straight sides stop r short of each corner, where the quarter arcs take over.
    draw_segment(target, x0 + r, y0, x1 - r, y0);
    draw_segment(target, x1, y0 + r, x1, y1 - r);
    draw_segment(target, x0, y0 + r, x0, y1 - r);
    draw_segment(target, x0 + r, y1, x1 - r, y1);
    draw_arc(target, x0, y0, d, d, deg90, deg90, false);
    draw_arc(target, x1 - 2 * r, y0, d, d, deg0, deg90, false);
    draw_arc(target, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90, false);
    draw_arc(target, x0, y1 - 2 * r, d, d, deg180, deg90, false);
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
    // The fill runs first, as the argument, and its result tells the stroke whether an outline is
    // already there. fill_rounded makes its own sprite attempt, so this path can still end up
    // shaded.
    stroke_rounded(target, style, box, fill_rounded(target, style, box));
}

int panel_radius(const Style& style, const Rect& box) {
    return corner_radius(box.width(), box.height(), font_height(style));
}

}  // namespace

void draw_panel(const DrawTarget& target, const Style& style, const Rect& box) {
    draw_face(target, style, box, panel_radius(style, box));
}



// The radius is capped at half the shorter side, so a 30 by 16 box allows at most 8. The inner max
// keeps that cap from going negative, as std::clamp needs an upper bound no lower than its lower
// one.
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
    // `shown` may point into this string, so it has to live until the text is drawn.
    std::string shortened;
    std::string_view shown = text;
    if (available <= 0 || text_width(style.font, text) > available) {
        shortened = fit_text(style, text, available);
        shown = shortened;
    }
    if (shown.empty()) return;
    draw_foreground(target, style.pixels[style_text]);
    const int tw = text_width(style.font, shown);
    int x = box.x0 + floor_div2(box.width() - tw);
    if (x - box.x0 < inset) x = box.x0 + inset;
    // Centres the font's full height, not the ink of this text: with a height of 20, ascent 11 and
    // descent 3, the baseline is 14 below the top, leaving 3 pixels above and below.
    const int y = box.y0 + floor_div2(box.height() + style.font->ascent - style.font->descent);
    draw_string(target, style.font, x, y, shown);
}

FillEdge fill_gradient_panel(const DrawTarget& target, const Style& style, Rgb color,
                             const Rect& box, const PanelOptions& options) {
    if (rounded_enabled() && options.gradient) {
        // The swap reads the style's colours, so it needs a valid style. Without one the panel can
        // still be shaded, with a border darkened from its own colour.
        if (options.white_means_style && style.valid && color == Rgb{255, 255, 255})
            color = style.colors[style_fill];
        const Rgb border = style.valid ? style.colors[style_border] : darkened(color);
        const int radius = corner_radius(box.width(), box.height(), font_height(style));
        if (paint_rounded_sprite(target, box,
                                 SpriteLook{radius, tinted(color), shaded(color), border,
                                            options.shadow_factor, std::nullopt}))
            return FillEdge::outlined;
    }
    // The caller has set the pen's foreground.
    draw_fill(target, box, DrawNote::unknown);
    // The plain fill has no outline, so drawing one is left to the caller.
    return FillEdge::bare;
}
