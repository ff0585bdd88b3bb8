// What the widget tests share. wt: a fake font for the tests without a
// server, and a real window on a private Xvfb with the application's
// "default" style, without a theme or with one selected in-process.
// widget_test: a window with the main window's drawing context, the
// "default" and "dark" styles in the application's font, themed or not.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/theme.h"
#include "harness/xharness.h"
#include "toolkit/render/context.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/style_metrics.h"
#include "toolkit/render/text.h"

namespace wt {

// A font record XTextWidth can measure without a server: every byte is
// `advance` pixels wide. The id is one no server hands out, so its widths
// never meet a real font's in the width cache.
inline XFontStruct fake_font(int advance, int ascent, int descent, Font id = 0x7ffff000) {
    XFontStruct f{};
    f.fid = id + static_cast<Font>(advance * 64 + ascent);
    f.min_byte1 = f.max_byte1 = 0;
    f.min_char_or_byte2 = 0;
    f.max_char_or_byte2 = 255;
    f.per_char = nullptr;  // every glyph takes max_bounds
    f.max_bounds.width = static_cast<short>(advance);
    f.min_bounds.width = static_cast<short>(advance);
    f.ascent = ascent;
    f.descent = descent;
    return f;
}

inline Style style_with_font(XFontStruct* font) {
    Style s = empty_style();
    s.valid = true;
    s.font = font;
    s.name = "default";
    return s;
}

// The selected theme and the metrics it switches on, as the option parser
// leaves them; null restores the start state.
inline void select_theme(const char* name) {
    unsetenv("BRAMBLE_ROUNDED");
    style_metrics = default_style_metrics;
    current_theme = name ? find_theme(name) : nullptr;
    apply_theme_style(current_theme);
}

// Restores the start state after every test.
class NoTheme : public ::testing::Test {
protected:
    void SetUp() override { select_theme(nullptr); }
    void TearDown() override { select_theme(nullptr); }
};

constexpr std::uint32_t packed(Rgb c) {
    return static_cast<std::uint32_t>((c.red << 16) | (c.green << 8) | c.blue);
}

inline Rgb slot(ThemeSlot s) { return to_rgb(current_theme->colors[s]); }

// The colour of sprite row y (0 = top edge) of a shaded box of height h
// filled with `fill`: the gradient from tint to shade.
inline std::uint32_t face_row_color(Rgb fill, int y, int h) {
    auto tint = [](int c) { return c + (255 - c) * style_metrics.highlight_mix; };
    auto shade = [](int c) { return c - c * style_metrics.shade_mix; };
    const double t = h < 2 ? 0.0 : std::clamp(y / double(h - 1), 0.0, 1.0);
    auto mix = [&](int c) {
        const int top = static_cast<int>(std::lround(tint(c)));
        const int bottom = static_cast<int>(std::lround(shade(c)));
        return static_cast<int>(std::lround(top + (bottom - top) * t));
    };
    return packed(Rgb{mix(fill.red), mix(fill.green), mix(fill.blue)});
}

// A mapped window on a private Xvfb with the "default" style the main
// window loads: theme colours when a theme is selected, else its
// fallbacks. The theme is selected before the widgets are built, as in
// the program.
class WidgetWindow {
public:
    static constexpr int width = 480;
    static constexpr int height = 320;

    explicit WidgetWindow(const char* theme) {
        select_theme(theme);
        // The font and pixel caches are keyed by the Display pointer, which
        // a new connection may reuse after an earlier test closed its own.
        reset_text_caches_for_testing();
        if (!server.ok()) return;
        display = server.display();
        const int screen = DefaultScreen(display);
        background = current_theme ? slot(slot_background) : Rgb{255, 255, 255};
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                     0, packed(background));
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XEvent event;
        do {
            XWindowEvent(display, window, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        gc = DefaultGC(display, screen);
        ctx.display = display;
        ctx.window = window;
        ctx.screen = screen;
        ctx.gc = gc;
        fill = current_theme ? slot(slot_surface) : Rgb{225, 225, 225};
        active_fill = current_theme ? slot(slot_border) : Rgb{120, 120, 120};
        border = current_theme ? slot(slot_foreground) : Rgb{60, 60, 60};
        text = current_theme ? slot(slot_foreground) : Rgb{20, 20, 20};
        load_style(ctx, "default", fill, active_fill, border, text, 6, 1,
                   "-misc-fixed-medium-r-normal--13-*");
        font = ctx.styles.empty() ? nullptr : ctx.styles[0].font;
    }
    ~WidgetWindow() {
        last_sprite_fill = SpriteFillRect{};
        reset_text_caches_for_testing();
        select_theme(nullptr);
    }
    WidgetWindow(const WidgetWindow&) = delete;
    WidgetWindow& operator=(const WidgetWindow&) = delete;

    bool ok() const { return display != nullptr && font != nullptr; }
    bool themed() const { return current_theme != nullptr; }

    std::uint32_t pixel(int x, int y) const { return xh::window_pixel(display, window, x, y); }

    // Back to the bare background between drawings.
    void clear() {
        XClearWindow(display, window);
        XSync(display, False);
    }

    // How many pixels of the box (x0..x1) x (y0..y1), ends excluded, have
    // this colour.
    int count(std::uint32_t rgb, int x0, int y0, int x1, int y1) const {
        XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(x1 - x0),
                                  static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        int n = 0;
        for (int y = 0; y < y1 - y0; ++y) {
            for (int x = 0; x < x1 - x0; ++x) {
                if ((XGetPixel(image, x, y) & 0xFFFFFF) == rgb) ++n;
            }
        }
        XDestroyImage(image);
        return n;
    }

    xh::Xvfb server;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    RenderContext ctx;
    XFontStruct* font = nullptr;
    Rgb background, fill, active_fill, border, text;
};

}  // namespace wt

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
