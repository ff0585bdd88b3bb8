// SPDX-License-Identifier: MIT
// Shapes' insides filled with a tile kept on the server: a tile holds its
// bands row by row, the same bands find the same tile, the least recently
// used goes when the display holds its most, and the themed main window
// shows the same pixels, whole and in a repaint of what changed, with
// tiles as with the inside filled band by band.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/xharness.h"
#include "main_window_setup.h"
#include "toolkit/render/inside_tiles.h"

namespace {

using Shot = std::vector<std::uint32_t>;

Shot read_drawable(Display* d, Drawable w, int width, int height) {
    Shot out;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(std::uint32_t(XGetPixel(image, x, y)));
    XDestroyImage(image);
    return out;
}

std::string first_difference(const Shot& a, const Shot& b, int width) {
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t p = 0; p < a.size(); ++p) {
        if (a[p] == b[p]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "first at %zu,%zu: %06x want %06x", p % std::size_t(width),
                      p / std::size_t(width), a[p], b[p]);
        return text;
    }
    return "";
}

class InsideTilesX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d != nullptr) XCloseDisplay(d);
    }
    xh::Xvfb server;
    Display* d = nullptr;
};

TEST_F(InsideTilesX, ATileHoldsItsBandsAndIsFoundAgainUntilTheLeastUsedGoes) {
    const InsideBand bands[] = {{3, 0x102030}, {1, 0xfffefd}, {5, 0x000001}};
    const Pixmap tile = inside_tile(d, bands, 3);
    ASSERT_NE(tile, 0u);
    Shot want;
    for (const InsideBand& b : bands) want.insert(want.end(), std::size_t(b.rows), b.pixel);
    EXPECT_EQ(first_difference(read_drawable(d, tile, 1, 9), want, 1), "");
    EXPECT_EQ(inside_tile(d, bands, 3), tile);

    // Other bands, one at a time, until the first tile, used least of
    // late, has been freed: each answer still holds its own bands.
    const InsideBand kept[] = {{2, 0xabcdef}};
    const Pixmap kept_tile = inside_tile(d, kept, 1);
    std::vector<Pixmap> made;
    for (std::uint32_t i = 0; i < 60; ++i) {
        const InsideBand other[] = {{4, 0x010000u * i}, {2, 0x00ff00u}};
        made.push_back(inside_tile(d, other, 2));
        ASSERT_NE(made.back(), 0u);
        EXPECT_EQ(inside_tile(d, kept, 1), kept_tile) << "the tile in use was evicted";
        const Shot got = read_drawable(d, made.back(), 1, 6);
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], 0x010000u * i);
        EXPECT_EQ(got[5], 0x00ff00u);
    }
    EXPECT_LE(inside_tile_stats(d).tiles, 48);
    const Pixmap again = inside_tile(d, bands, 3);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(first_difference(read_drawable(d, again, 1, 9), want, 1), "");
    XSync(d, False);
}

constexpr int width = 960, height = 680;

class InsideTilesWindowX : public ::testing::Test {
protected:
    void SetUp() override {
        mw::start_fresh("nord");
        ASSERT_TRUE(server.ok());
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        const Rgb bg = to_rgb(current_theme->colors[slot_background]);
        window = mw::build_in_new_window(d, width, height,
                                         (unsigned long)(bg.red << 16 | bg.green << 8 | bg.blue),
                                         ExposureMask);
        mw::settle(d);
        mw::quietly(show_example_data);
        mw::settle(d);
    }
    void TearDown() override {
        inside_tiles_disabled_for_testing = false;
        mw::finish(d);
    }

    // A whole repaint, then one of what a hover and a new label changed.
    std::vector<Shot> repaints(bool tiled) {
        inside_tiles_disabled_for_testing = !tiled;
        std::vector<Shot> shots;
        for (int i = 0; i < 4; ++i) {
            Button& b = *main_window.refresh_button;
            b.hovered = i % 2 == 1;
            main_window.top_cache_label->text =
                i % 2 == 0 ? "top: dentry - 202041 objects" : "top: kmalloc-512 - 57024";
            if (i == 0) forget_shown(main_window.context);  // a whole repaint, as after an Expose
            repaint_window();
            mw::settle(d);
            shots.push_back(read_drawable(d, window, width, height));
        }
        return shots;
    }

    xh::Xvfb server;
    Display* d = nullptr;
    Window window = 0;
};

TEST_F(InsideTilesWindowX, TiledInsidesShowWhatBandsShow) {
    const std::vector<Shot> banded = repaints(false);
    const std::vector<Shot> tiled = repaints(true);
    EXPECT_GT(inside_tile_stats(d).tiles, 0) << "no inside was tiled";
    for (std::size_t i = 0; i < banded.size(); ++i)
        EXPECT_EQ(first_difference(tiled[i], banded[i], width), "") << "repaint " << i + 1;
}

}  // namespace
