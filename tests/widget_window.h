// A window on a private Xvfb with the main window's drawing context: the
// "default" and "dark" styles in the application's font, themed or not.
// Shared by the widget tests that check real pixels.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/theme.h"
#include "harness/xharness.h"
#include "toolkit/render/context.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

namespace widget_test {

inline constexpr const char* app_font = "-misc-fixed-medium-r-normal--13-*";

// 0xRRGGBB of a colour as alloc_pixel gives it on a 24-bit TrueColor screen.
constexpr std::uint32_t rgb(Rgb c) {
    return (std::uint32_t(c.red) << 16) | (std::uint32_t(c.green) << 8) | std::uint32_t(c.blue);
}

// Selects a theme the way the option parser does (null: none), with its
// metrics, and forgets every cached shape and text width.
inline void select_theme(const char* name) {
    current_theme = name ? find_theme(name) : nullptr;
    style_metrics = default_style_metrics;
    apply_theme_style(current_theme);
    clear_sprite_cache();
    panel_sprite_drawn = false;
    unsetenv("BRAMBLE_ROUNDED");
    unsetenv("BRAMBLE_NO_CACHE");
}

inline Rgb theme_or(ThemeSlot slot, Rgb fallback) {
    return current_theme ? to_rgb(current_theme->colors[slot]) : fallback;
}

class WidgetWindow {
public:
    static constexpr int width = 960;
    static constexpr int height = 680;

    explicit WidgetWindow(xh::Xvfb& server) : d(server.display()) {
        screen = DefaultScreen(d);
        background = rgb(theme_or(slot_background, {255, 255, 255}));
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, background);
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        XEvent e;
        do XWindowEvent(d, window, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        gc = DefaultGC(d, screen);
        XGCValues v;
        v.line_width = 0;
        v.line_style = LineSolid;
        XChangeGC(d, gc, GCLineWidth | GCLineStyle, &v);
        context.display = d;
        context.window = window;
        context.screen = screen;
        context.gc = gc;
        load_style(context, "default", theme_or(slot_surface, {225, 225, 225}),
                   theme_or(slot_border, {120, 120, 120}), theme_or(slot_foreground, {60, 60, 60}),
                   theme_or(slot_foreground, {20, 20, 20}), 6, 1, app_font);
        load_style(context, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                   app_font);
        context.current = 0;
        style = find_style(context, "default");
    }
    ~WidgetWindow() {
        XDestroyWindow(d, window);
        XSync(d, False);
    }
    WidgetWindow(const WidgetWindow&) = delete;
    WidgetWindow& operator=(const WidgetWindow&) = delete;

    std::uint32_t pixel(int x, int y) const {
        XSync(d, False);
        return xh::window_pixel(d, window, x, y);
    }

    // The pixels where `text`, drawn alone at (x, baseline) in the style's
    // font, puts ink are the text colour in the window, and the others in
    // its box are not: the string is there, at that place.
    ::testing::AssertionResult shows_text(int x, int baseline, std::string_view text,
                                          std::uint32_t color) const {
        XFontStruct* font = style.font;
        const int w = text_width(font, text);
        const int h = font->ascent + font->descent;
        if (w <= 0) return ::testing::AssertionFailure() << "empty text";
        Pixmap ref = XCreatePixmap(d, window, unsigned(w), unsigned(h), unsigned(DefaultDepth(d, screen)));
        GC ref_gc = XCreateGC(d, ref, 0, nullptr);
        XSetForeground(d, ref_gc, 0);
        XFillRectangle(d, ref, ref_gc, 0, 0, unsigned(w), unsigned(h));
        XSetForeground(d, ref_gc, 0xFFFFFF);
        XSetFont(d, ref_gc, font->fid);
        XDrawString(d, ref, ref_gc, 0, font->ascent, text.data(), int(text.size()));
        XImage* want = XGetImage(d, ref, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        XImage* got = XGetImage(d, window, x, baseline - font->ascent, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        XFreeGC(d, ref_gc);
        XFreePixmap(d, ref);
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        int ink = 0;
        for (int j = 0; j < h && result; ++j) {
            for (int i = 0; i < w; ++i) {
                const bool inked = (XGetPixel(want, i, j) & 0xFFFFFF) != 0;
                const std::uint32_t shown = std::uint32_t(XGetPixel(got, i, j)) & 0xFFFFFF;
                ink += inked;
                if (inked != (shown == color)) {
                    result = ::testing::AssertionFailure()
                             << "\"" << text << "\" at " << x << "," << baseline << ": pixel " << i
                             << "," << j << " is " << std::hex << shown << (inked ? ", want ink" : ", want none");
                    break;
                }
            }
        }
        XDestroyImage(want);
        XDestroyImage(got);
        if (result && ink == 0) return ::testing::AssertionFailure() << "no ink in \"" << text << "\"";
        return result;
    }

    // Counts the requests a call sends.
    template <class F>
    unsigned long requests_of(F&& f) const {
        const unsigned long before = NextRequest(d);
        f();
        return NextRequest(d) - before;
    }

    Display* d;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    std::uint32_t background = 0;
    RenderContext context;
    Style style;
};

}  // namespace widget_test
