// SPDX-License-Identifier: MIT
// The drawing context every widget points to, and its named styles.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/render/draw_list.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shape_state.h"
#include "toolkit/render/style_metrics.h"

// Index of each of a style's four colours (and of its pixels).
enum StyleColor : int { style_fill = 0, style_active_fill = 1, style_border = 2, style_text = 3 };

// One named style, copied by value into every drawing call.
struct Style {
    std::uint32_t pixels[4] = {0, 0, 0, 0};
    Rgb colors[4] = {};
    bool valid = false;
    int radius = 0;
    int border_width = 1;
    XFontStruct* font = nullptr;  // shared with the font cache, never freed
    std::string name;
};

// Handed out when a context has no styles at all.
Style empty_style();

// Ascent + descent of the style's font, 0 without a font.
int font_height(const Style& style);

// `text` shortened with "..." to fit max_width pixels in the style's font
// (text.h).
std::string fit_text(const Style& style, std::string_view text, int max_width);

// One window's drawing context: where it draws, its named styles, and the
// state its shapes and its retained frame keep from one repaint to the
// next. Make a fresh one for
// a fresh window (a test does too); nothing of it is process-wide.
struct RenderContext {
    std::vector<Style> styles;
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;  // the screen's default GC, shared by every widget
    int current = 0;  // style used when a name is not found
    ShapeState shapes;
    RetainedFrame frame;  // the window's picture kept for Expose (render_mode.h)
    // What the window shows, as the list that drew it, and the list the
    // repaint under way records (draw_ops.h).
    struct Drawing {
        DrawList shown, next;
        bool shown_valid = false;  // the window shows `shown` everywhere
        int width = 0, height = 0;  // the window's size then, as its frame knew it
    };
    Drawing drawing;

    DrawTarget target() { return DrawTarget{display, window, gc, &shapes}; }
};

// Appends one style, or nothing (after a message on stdout) when no font
// at all can be loaded.
void load_style(RenderContext& context, const std::string& name, Rgb fill, Rgb active_fill,
                Rgb border, Rgb text, int radius, int border_width,
                const std::string& font_pattern);

// The line load_style prints when neither the pattern nor a fallback
// loads; the pattern is listed only when one was given.
std::string font_failure_message(const std::string& font_pattern);

// The style of that name, else the current one (resetting an out-of-range
// `current` to 0), else the empty style.
Style find_style(RenderContext& context, std::string_view name);
