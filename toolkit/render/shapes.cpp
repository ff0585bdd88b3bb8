#include "toolkit/render/shapes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/render/text.h"

SpriteFillRect last_sprite_fill;
bool panel_sprite_drawn = false;

namespace {

// X arc angles are in 1/64 degree.
constexpr int deg0 = 0;
constexpr int deg90 = 90 * 64;
constexpr int deg180 = 180 * 64;
constexpr int deg270 = 270 * 64;

int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// --- public: primitives -----------------------------------------------------------

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1,
                                 corner_radius(w, h, font_height(style)), tinted(fill), shaded(fill),
                                 style.colors[style_border], 0.5)) {
            last_sprite_fill = SpriteFillRect{true, x0, y0, x1, y1};
            return;
        }
    }
    last_sprite_fill = SpriteFillRect{};
    XSetForeground(display, gc, style.pixels[style_fill]);
    const int r = style.radius;
    if (r > 0 && 2 * r < std::min(w, h)) {
        const unsigned d = static_cast<unsigned>(2 * r);
        XFillRectangle(display, drawable, gc, x0 + r, y0, static_cast<unsigned>(w - 2 * r), static_cast<unsigned>(h));
        XFillRectangle(display, drawable, gc, x0, y0 + r, static_cast<unsigned>(w), static_cast<unsigned>(h - 2 * r));
        XFillArc(display, drawable, gc, x0, y0, d, d, deg90, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y0, d, d, deg0, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90);
        XFillArc(display, drawable, gc, x0, y1 - 2 * r, d, d, deg180, deg90);
        return;
    }
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    const SpriteFillRect same{true, x0, y0, x1, y1};
    const bool after_sprite = last_sprite_fill.set && last_sprite_fill.x0 == same.x0 &&
                              last_sprite_fill.y0 == same.y0 && last_sprite_fill.x1 == same.x1 &&
                              last_sprite_fill.y1 == same.y1;
    last_sprite_fill = SpriteFillRect{};
    // The sprite already carries a one-pixel outline.
    if (after_sprite && style.border_width < 2) return;

    XSetForeground(display, gc, style.pixels[style_border]);
    XGCValues values;
    values.line_width = style.border_width;
    XChangeGC(display, gc, GCLineWidth, &values);

    const int r = style.radius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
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

// The shaded face with its outline when the rounded style is on and the
// sprite can be drawn; the plain fill and outline otherwise.
void draw_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1, int radius) {
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1, radius, tinted(fill), shaded(fill),
                                 style.colors[style_border], 1.0)) {
            return;
        }
    }
    fill_rounded(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded(display, drawable, gc, style, x0, y0, x1, y1);
}

}  // namespace

void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                int x1, int y1) {
    draw_face(display, drawable, gc, style, x0, y0, x1, y1,
              corner_radius(x1 - x0, y1 - y0, font_height(style)));
}

void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                      int y0, int x1, int y1) {
    // Buttons keep the small radius whatever their size.
    const int radius = std::clamp(small_control_radius(font_height(style)), 0,
                                  std::max(std::min(x1 - x0, y1 - y0) / 2, 0));
    draw_face(display, drawable, gc, style, x0, y0, x1, y1, radius);
}

void draw_button_label(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                       int y0, int x1, int y1, std::string_view text) {
    if (style.font == nullptr || text.empty()) return;
    int inset = 2;
    if (rounded_enabled()) {
        inset = std::max(2, static_cast<int>(std::lround(radius_basis(font_height(style)) * style_metrics.inset_scale)));
    }
    // A caption that fits is drawn as it stands: fit_text would hand back
    // a copy, and a repaint should allocate nothing.
    const int available = (x1 - x0) - 2 * inset;
    std::string shortened;
    std::string_view shown = text;
    if (available <= 0 || text_width(style.font, text) > available) {
        shortened = fit_text(style, text, available);
        shown = shortened;
    }
    if (shown.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.pixels[style_text]);
    const int tw = text_width(style.font, shown);
    int x = x0 + floor_div2((x1 - x0) - tw);
    if (x - x0 < inset) x = x0 + inset;
    const int y = y0 + floor_div2((y1 - y0) + style.font->ascent - style.font->descent);
    XDrawString(display, drawable, gc, x, y, shown.data(), static_cast<int>(shown.size()));
}

void fill_gradient_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb color,
                         bool gradient, double shadow_factor, int x0, int y0, int x1, int y1,
                         bool white_means_style) {
    panel_sprite_drawn = false;
    if (rounded_enabled() && gradient) {
        if (white_means_style && style.valid && color == Rgb{255, 255, 255}) color = style.colors[style_fill];
        const Rgb border = style.valid ? style.colors[style_border] : darkened(color);
        const int radius = corner_radius(x1 - x0, y1 - y0, font_height(style));
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1, radius, tinted(color), shaded(color),
                                 border, shadow_factor)) {
            panel_sprite_drawn = true;
            return;
        }
    }
    // The caller has set the GC's foreground.
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
}

