// SPDX-License-Identifier: MIT
// What the widget tests share: a fake font for the tests without a
// server, the start state of the theme and the caches, and one window on
// a private Xvfb with the main window's drawing context and styles,
// without a theme or with one selected in-process.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "framework/theme.h"
#include "harness/styled_window.h"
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
// leaves them, with every cached shape forgotten; null restores the start
// state.
inline void select_theme(const char* name) {
    unsetenv("BRAMBLE_ROUNDED");
    unsetenv("BRAMBLE_NO_CACHE");
    style_metrics = default_style_metrics;
    current_theme = name ? find_theme(name) : nullptr;
    apply_theme_style(current_theme);
    clear_sprite_cache();
}

// Restores the start state after every test.
class NoTheme : public ::testing::Test {
protected:
    void SetUp() override { select_theme(nullptr); }
    void TearDown() override { select_theme(nullptr); }
};

using ::packed;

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

// A StyledWindow for the theme given, which is selected first, as in the
// program. The window is on a server of its own, or on one a suite
// shares; the default size is the main window's.
class WidgetWindow : public StyledWindow {
public:
    explicit WidgetWindow(const char* theme, xh::Xvfb* shared = nullptr, int width = 960,
                          int height = 680) {
        select_theme(theme);
        // The font and pixel caches are keyed by the Display pointer, which
        // a new connection may reuse after an earlier test closed its own.
        reset_text_caches_for_testing();
        if (shared == nullptr) own_server = std::make_unique<xh::Xvfb>();
        xh::Xvfb& server = shared ? *shared : *own_server;
        if (server.ok()) open_styled_window(*this, server.display(), width, height);
    }
    ~WidgetWindow() {
        // An own server takes its windows with it.
        if (own_server == nullptr) close_styled_window(*this);
        reset_text_caches_for_testing();
        select_theme(nullptr);
    }
    WidgetWindow(const WidgetWindow&) = delete;
    WidgetWindow& operator=(const WidgetWindow&) = delete;

    bool ok() const { return display != nullptr && font != nullptr; }
    bool themed() const { return current_theme != nullptr; }

    std::uint32_t pixel(int x, int y) const {
        XSync(display, False);
        return xh::window_pixel(display, window, x, y);
    }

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

    // The pixels where `text`, drawn alone at (x, baseline) in the style's
    // font, puts ink are the text colour in the window, and the others in
    // its box are not: the string is there, at that place.
    ::testing::AssertionResult shows_text(int x, int baseline, std::string_view text,
                                          std::uint32_t color) const {
        return xh::shows_text(display, window, style.font, x, baseline, text, color);
    }

    // Counts the requests a call sends.
    template <class F>
    unsigned long requests_of(F&& f) const {
        const unsigned long before = NextRequest(display);
        f();
        return NextRequest(display) - before;
    }

    std::unique_ptr<xh::Xvfb> own_server;
};

// A test, one case per theme name (null: none), whose cases share one
// Xvfb and each draw in a fresh styled window `w`.
class ThemedWindowTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { server = new xh::Xvfb(1280, 1024, 24); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->ok()) << "Xvfb did not start";
        w = std::make_unique<WidgetWindow>(GetParam(), server);
    }
    void TearDown() override { w.reset(); }

    static inline xh::Xvfb* server = nullptr;
    std::unique_ptr<WidgetWindow> w;
};

}  // namespace wt
