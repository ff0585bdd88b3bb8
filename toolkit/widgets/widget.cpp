// SPDX-License-Identifier: MIT
#include "toolkit/widgets/widget.h"

#include <algorithm>
#include <utility>

#include "toolkit/render/color.h"
#include "toolkit/render/draw_ops.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

// Carries the work the widget kinds have in common: filling the header, accepting presses,
// resolving colours, and sending text and clips through one shared GC. A press goes through
// take_press, which relies on contains for the outline. To draw, a kind takes a copy of its style,
// may overwrite colours in that copy, and closes with end_draw. Clips and text are both recorded
// in the shape state that draw_target finds, and a clip holds until unclip_drawing.
Widget::Widget(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_, int x,
               int y, int width, int height, std::string class_name_, std::string text_)
    : display(display_),
      screen(screen_),
      window(window_),
      gc(gc_),
      ctx(ctx_),
      left(x),
      top(y),
      right(x + width),
      bottom(y + height),
      class_name(std::move(class_name_)),
      text(std::move(text_)) {}

bool contains(const Widget& w, int x, int y) {
    // Both far edges count as inside: with left 10 and width 100, x = 110 still hits, so two
    // widgets that touch share that column.
    if (x < w.left || x > w.right || y < w.top || y > w.bottom) return false;
    const int r = corner_radius(w.right - w.left, w.bottom - w.top, 0);
    return hit_rounded(x, y, w.left, w.top, w.right, w.bottom, r);
}

bool take_press(Widget& w, int x, int y, int button) {
    // A refused press leaves focused as it was, so a miss does not take focus away.
    if (!w.visible || !contains(w, x, y) || !w.enabled || button != 1) return false;
    w.focused = true;
    return true;
}

Rgb theme_color(ThemeSlot slot, Rgb fallback) {
    // The colour is returned by value, so a field filled from it does not follow a later theme
    // change.
    return current_theme ? to_rgb(current_theme->colors[slot]) : fallback;
}

// Needs a context: ctx is dereferenced here without the null test that end_draw makes.
Style draw_style(const Widget& w) { return find_style(*w.ctx, w.style_name); }

void set_style_color(Style& style, StyleColor which, Rgb color, const RenderContext& ctx) {
    style.pixels[which] = static_cast<std::uint32_t>(
        alloc_pixel(ctx.display, ctx.screen, color.red, color.green, color.blue));
    style.colors[which] = color;
    style.valid = true;
}

unsigned long widget_pixel(const Widget& w, Rgb color) {
    return alloc_pixel(w.ctx->display, w.ctx->screen, color.red, color.green, color.blue);
}

void end_draw(const Widget& w) {
    // Inside a repaint the present that ends it flushes; while recording
    // nothing was sent at all, and an XFlush would still cost a read of
    // the connection.
    if (w.ctx != nullptr && (w.ctx->shapes.scope.open > 0 || w.ctx->shapes.record_into != nullptr))
        return;
    XFlush(w.display);
}

void clip_drawing(const Widget& w, int x, int y, int width, int height) {
    const Rect area = Rect::sized(x, y, std::max(width, 0), std::max(height, 0));
    draw_clip(draw_target(w), &area);
}

void unclip_drawing(const Widget& w) {
    draw_clip(draw_target(w), nullptr);
}

void draw_text(const Widget& w, const Style& style, unsigned long pixel, int x, int baseline,
               std::string_view text) {
    if (style.font == nullptr || text.empty()) return;
    draw_foreground(draw_target(w), pixel);
    draw_string(draw_target(w), style.font, x, baseline, text);
}
