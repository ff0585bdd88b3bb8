// SPDX-License-Identifier: MIT
// The themed main window on a 30-bit TrueColor screen (ten bits a channel
// at bits 20, 10 and 0) shows the picture it shows at depth 24, within a
// level or two of rounding: the shaded shapes convert the window's pixels
// through the visual's masks instead of taking them for 0x00RRGGBB.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "harness/xharness.h"
#include "main_window_setup.h"

namespace {

constexpr int width = 960, height = 680;

// The top eight bits of a channel's field: the level at depth 24.
std::uint32_t level(unsigned long pixel, unsigned long mask) {
    const int bits = std::popcount(mask);
    return std::uint32_t((pixel & mask) >> std::countr_zero(mask) >> (bits - 8));
}

// The main window, themed, with the example data and two samples after
// it, repainted on a fresh server of this depth; its pixels as 0xRRGGBB.
std::vector<std::uint32_t> themed_window_at_depth(int depth, const char* theme_name) {
    xh::Xvfb server(1280, 1024, depth);
    EXPECT_TRUE(server.ok()) << "Xvfb -screen 0 1280x1024x" << depth << " did not start";
    if (!server.ok()) return {};
    mw::start_fresh(theme_name);
    const Theme* theme = current_theme;
    Display* d = XOpenDisplay(server.name().c_str());
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return {};
    const int s = DefaultScreen(d);
    EXPECT_EQ(DefaultDepth(d, s), depth);
    // The window background as the program allocates it.
    const ThemeColor c = theme->colors[slot_background];
    XColor bg{};
    bg.red = static_cast<unsigned short>(c.red * 257);
    bg.green = static_cast<unsigned short>(c.green * 257);
    bg.blue = static_cast<unsigned short>(c.blue * 257);
    bg.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d, DefaultColormap(d, s), &bg);
    const Window window = mw::build_in_new_window(d, width, height, bg.pixel, ExposureMask);
    mw::quietly(show_example_data);
    mw::settle(d);
    repaint_window();
    mw::settle(d);
    // Two timed samples, each repainted only where it changed the window.
    for (int k = 0; k < 2; ++k) {
        static int table_index;
        table_index = k;
        mw::quietly([] {
            SlabEntry table[6];
            make_example_table(table_index, table);
            show_sample(table, 6);
        });
        mw::settle(d);
    }

    std::vector<std::uint32_t> out;
    const Visual* v = DefaultVisual(d, s);
    if (XImage* image = XGetImage(d, window, 0, 0, width, height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.push_back(level(p, v->red_mask) << 16 | level(p, v->green_mask) << 8 |
                              level(p, v->blue_mask));
            }
        }
        XDestroyImage(image);
    }
    mw::finish(d);
    return out;
}

int channel_difference(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {16, 8, 0}) {
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return worst;
}

TEST(Depths, ThirtyBitScreenShowsTheTwentyFourBitPicture) {
    unsetenv("BRAMBLE_ROUNDED");
    for (const char* theme : {"nord", "solarized-light"}) {
        SCOPED_TRACE(theme);
        const std::vector<std::uint32_t> deep = themed_window_at_depth(30, theme);
        const std::vector<std::uint32_t> usual = themed_window_at_depth(24, theme);
        ASSERT_EQ(deep.size(), std::size_t(width) * height);
        ASSERT_EQ(usual.size(), deep.size());
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < deep.size(); ++i) {
            const int diff = channel_difference(deep[i], usual[i]);
            if (diff > worst) {
                worst = diff;
                at = i;
            }
        }
        EXPECT_LE(worst, 2) << "at " << at % width << "," << at / width << std::hex
                            << ": depth 30 shows " << deep[at] << ", depth 24 " << usual[at];
    }
}

}  // namespace
