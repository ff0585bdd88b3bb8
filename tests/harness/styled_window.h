// SPDX-License-Identifier: MIT
// A mapped window with the main window's drawing context and styles, for
// the widget tests and the widget benchmarks alike (no GoogleTest here).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "app/main_styles.h"
#include "framework/theme.h"
#include "toolkit/render/context.h"

struct StyledWindow {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;
    RenderContext context;
    Style style;  // "default"
    XFontStruct* font = nullptr;
    Rgb background, fill, active_fill, border, text;
};

// 0xRRGGBB, the pixel of a colour on a 24-bit TrueColor screen.
constexpr std::uint32_t packed(Rgb c) {
    return static_cast<std::uint32_t>((c.red << 16) | (c.green << 8) | c.blue);
}

// The main window's styles for the theme now selected, in place of the
// ones loaded before.
inline void load_styles(StyledWindow& w) {
    w.context.styles.clear();
    load_main_styles(w.context, current_theme);
    w.style = find_style(w.context, "default");
    w.font = w.style.font;
    w.fill = w.style.colors[style_fill];
    w.active_fill = w.style.colors[style_active_fill];
    w.border = w.style.colors[style_border];
    w.text = w.style.colors[style_text];
}

// Maps a window at the top left of the screen in the theme's background
// (white without a theme), returns once it is mapped, and loads the
// styles. The shared GC draws thin solid lines, as at the program's start.
inline void open_styled_window(StyledWindow& w, Display* display, int width, int height) {
    w.display = display;
    w.width = width;
    w.height = height;
    w.screen = DefaultScreen(display);
    w.background =
        current_theme ? to_rgb(current_theme->colors[slot_background]) : Rgb{255, 255, 255};
    w.window = XCreateSimpleWindow(display, RootWindow(display, w.screen), 0, 0,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                   0, packed(w.background));
    XSelectInput(display, w.window, StructureNotifyMask);
    XMapWindow(display, w.window);
    XEvent event;
    do XWindowEvent(display, w.window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    w.gc = DefaultGC(display, w.screen);
    XGCValues v;
    v.line_width = 0;
    v.line_style = LineSolid;
    XChangeGC(display, w.gc, GCLineWidth | GCLineStyle, &v);
    w.context.display = display;
    w.context.window = w.window;
    w.context.screen = w.screen;
    w.context.gc = w.gc;
    load_styles(w);
}

inline void close_styled_window(StyledWindow& w) {
    if (w.display == nullptr) return;
    XDestroyWindow(w.display, w.window);
    XSync(w.display, False);
}
