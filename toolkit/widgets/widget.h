// SPDX-License-Identifier: MIT
// The header every widget kind starts with, the callback holder, the
// shared hit test and the small helpers every kind draws with.
//
// Each kind (Label, Button, Entry, ListView, Graph) is a plain record that
// derives from Widget without virtual functions; the owner calls each
// kind's operations directly, in its own fixed order. There is no widget
// tree and no dispatch table.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "toolkit/render/context.h"
#include "toolkit/render/style_metrics.h"

// A widget action: type-erased, copyable, empty until the owner assigns
// one. Call it through invoke(), which skips an empty one.
//
// Its own type rather than an alias of std::function: with the alias, an
// unqualified invoke(callback) finds std::invoke by argument-dependent
// lookup, picks it as the better match for a non-const callback, and an
// empty one throws instead of being skipped.
class Callback {
public:
    Callback() = default;
    Callback(std::nullptr_t) {}
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> && std::is_invocable_v<F&>)
        Callback(F&& f)
        : function_(std::forward<F>(f)) {}

    explicit operator bool() const { return static_cast<bool>(function_); }
    // Does nothing when empty.
    void operator()() const {
        if (function_) function_();
    }

private:
    std::function<void()> function_;
};

inline void invoke(const Callback& callback) { callback(); }

struct Widget {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;               // shared by all widgets: set what you rely on
    RenderContext* ctx = nullptr;  // not owned
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string class_name;
    std::string text;
    std::string style_name;  // empty: the context's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false;

    // Fills the header; draws nothing and sends no request.
    Widget(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
           int width, int height, std::string class_name, std::string text);
};

// Where a widget draws: its window and the shared GC, with its context's
// shape state (the detached one for a widget without a context).
inline DrawTarget draw_target(const Widget& w) {
    return DrawTarget{w.display, w.window, w.gc, w.ctx != nullptr ? &w.ctx->shapes : nullptr};
}
// Its rectangle.
inline Rect bounds(const Widget& w) { return Rect{w.left, w.top, w.right, w.bottom}; }

// The hit test of every pressable widget: the rectangle with its four
// edges inside, less the corners outside the rounded outline when the
// rounded style is on.
bool contains(const Widget& widget, int x, int y);

// The common refusals of a press (hidden, outside, disabled, not button
// 1). A press that passes focuses the widget and answers true.
bool take_press(Widget& widget, int x, int y, int button);

// The theme slot's colour when a theme is selected, else the fallback.
// Constructors call this once per theme-derived field.
Rgb theme_color(ThemeSlot slot, Rgb fallback);

// The copy of the widget's style every draw works on.
Style draw_style(const Widget& widget);

// Overwrites one colour of a style copy: pixel, triple and valid.
void set_style_color(Style& style, StyleColor which, Rgb color, const RenderContext& ctx);

// The pixel of an RGB triple on the widget's context.
unsigned long widget_pixel(const Widget& widget, Rgb color);

// The flush every draw ends with. Inside a repaint (a RepaintScope open
// on the widget's context, or a drawing list recording) it is left to the
// repaint, which flushes once when every widget is drawn: a flush is a
// write and a read of the connection, and the requests reach the server
// in the same order.
void end_draw(const Widget& widget);

// Limits the widget's drawing through the shared GC to the box (x, y,
// width, height), edges x + width and y + height excluded, so that what
// lies past it (a scrolled text, a zoomed series) lands nowhere that no
// repaint clears. A draw that clips ends with unclip_drawing.
void clip_drawing(const Widget& widget, int x, int y, int width, int height);
void unclip_drawing(const Widget& widget);

// XSetFont + XSetForeground + XDrawString, only with a font and a
// non-empty string.
void draw_text(const Widget& widget, const Style& style, unsigned long pixel, int x, int baseline,
               std::string_view text);
