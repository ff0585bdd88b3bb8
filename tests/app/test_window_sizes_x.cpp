// SPDX-License-Identifier: MIT
// The themed main window, in process, at every size a window manager may
// give it: each repaint's shapes are cut by the window's right and bottom
// edges at every offset. Runs under AddressSanitizer with the unit tests,
// where a shape drawn past the pixels it read back is a heap overflow.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <utility>

#include "harness/xharness.h"
#include "main_window_setup.h"

namespace {

// The options' bounds for a window; the layout's shapes, shadows
// included, end well inside 1000 x 700, so past that every size cuts them
// alike and a few stand for the rest.
constexpr int min_width = 200, max_width = 7680, min_height = 150, max_height = 4320;
constexpr int layout_reach_x = 1000, layout_reach_y = 700;

class WindowSizes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new xh::Xvfb(max_width, max_height, 24); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->ok());
        mw::start_fresh("nord");
        ASSERT_TRUE(rounded_enabled());
        d = XOpenDisplay(server->name().c_str());
        ASSERT_NE(d, nullptr);
        window =
            mw::build_in_new_window(d, 960, 680, BlackPixel(d, DefaultScreen(d)), ExposureMask);
        mw::quietly(show_example_data);  // every widget drawn, the list full
        mw::settle(d);
    }

    void TearDown() override { mw::finish(d); }

    // Resized as a window manager would, then one full repaint; the
    // window must still answer a round trip.
    void repaint_at(int width, int height) {
        XResizeWindow(d, window, unsigned(width), unsigned(height));
        mw::settle(d);
        repaint_window();
        mw::settle(d);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(d, window, &a));
        ASSERT_EQ(a.width, width);
        ASSERT_EQ(a.height, height);
    }

    static xh::Xvfb* server;
    Display* d = nullptr;
    Window window = 0;
};

xh::Xvfb* WindowSizes::server = nullptr;

TEST_F(WindowSizes, EveryWidthAndHeightRepaints) {
    for (const int height : {min_height, 300, 560, 680}) {
        for (int width = min_width; width <= layout_reach_x; ++width) {
            ASSERT_NO_FATAL_FAILURE(repaint_at(width, height)) << width << "x" << height;
        }
    }
    for (const int width : {min_width, 400, 960}) {
        for (int height = min_height; height <= layout_reach_y; ++height) {
            ASSERT_NO_FATAL_FAILURE(repaint_at(width, height)) << width << "x" << height;
        }
    }
    for (const auto& [width, height] :
         {std::pair{1920, 1080}, std::pair{max_width, 680}, std::pair{960, max_height},
          std::pair{max_width, max_height}}) {
        ASSERT_NO_FATAL_FAILURE(repaint_at(width, height)) << width << "x" << height;
    }
    int shapes = 0;
    for (const DrawOp& op : main_window.context.drawing.shown.ops) shapes += op.kind == DrawKind::shape;
    EXPECT_GT(shapes, 0) << "no shaded shape was drawn";
}

}  // namespace
