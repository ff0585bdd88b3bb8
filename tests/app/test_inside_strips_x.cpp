// SPDX-License-Identifier: MIT
// Shapes' insides copied from a strip kept on the server: a strip holds
// its bands row by row in every column, the same bands find the same
// strip, and the least recently used go when the budget is taken. (The
// themed window with strips against the banded fill: test_shape_atlas_x.)
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/xharness.h"
#include "toolkit/render/inside_strips.h"

namespace {

using Shot = std::vector<std::uint32_t>;
using xh::first_difference;

Shot read_drawable(Display* d, Drawable w, int width, int height) {
    return xh::window_pixels(d, w, 0, 0, width, height);
}

class InsideStripsX : public ::testing::Test {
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

TEST_F(InsideStripsX, AStripHoldsItsBandsAndIsFoundAgainUntilTheBudgetIsTaken) {
    const InsideBand bands[] = {{3, 0x102030}, {1, 0xfffefd}, {5, 0x000001}};
    const Pixmap strip = inside_strip(d, bands, 3);
    ASSERT_NE(strip, 0u);
    Shot want;
    for (const InsideBand& b : bands)
        want.insert(want.end(), std::size_t(b.rows) * inside_strip_width, b.pixel);
    EXPECT_EQ(
        first_difference(read_drawable(d, strip, inside_strip_width, 9), want, inside_strip_width),
        "");
    EXPECT_EQ(inside_strip(d, bands, 3), strip);

    // Tall strips, one at a time, a quarter of the budget each: the one
    // in use stays, the others go oldest first, and each answer holds
    // its own bands.
    const int rows = int(inside_strip_budget / 4 / (inside_strip_width * 4)) - 1;
    const InsideBand kept[] = {{2, 0xabcdef}};
    const Pixmap kept_strip = inside_strip(d, kept, 1);
    for (std::uint32_t i = 0; i < 8; ++i) {
        const InsideBand tall[] = {{rows, 0x010000u * i}, {1, 0x00ff00u}};
        const Pixmap made = inside_strip(d, tall, 2);
        ASSERT_NE(made, 0u);
        EXPECT_EQ(inside_strip(d, kept, 1), kept_strip) << "the strip in use was evicted";
        EXPECT_LE(inside_strip_stats(d).pixmap_bytes, inside_strip_budget);
        XImage* corner =
            XGetImage(d, made, inside_strip_width - 1, rows - 1, 1, 2, AllPlanes, ZPixmap);
        ASSERT_NE(corner, nullptr);
        EXPECT_EQ(XGetPixel(corner, 0, 0), 0x010000u * i);
        EXPECT_EQ(XGetPixel(corner, 0, 1), 0x00ff00u);
        XDestroyImage(corner);
    }
    const Pixmap again = inside_strip(d, bands, 3);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(
        first_difference(read_drawable(d, again, inside_strip_width, 9), want, inside_strip_width),
        "");
    // Taller than the whole budget: none, and the caller fills the bands.
    const InsideBand too_tall[] = {{32000, 0x123456}};
    EXPECT_EQ(inside_strip(d, too_tall, 1), 0u);
    XSync(d, False);
}

// A display closed at exit by another static's destructor, after the
// strips were made, closes cleanly: the registry that the close hook
// looks in outlives every static.
TEST_F(InsideStripsX, ADisplayClosedAtExitAfterTheStripsClosesCleanly) {
    const std::string name = server.name();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Display* own = XOpenDisplay(name.c_str());
        if (own == nullptr) _exit(3);
        struct Closer {
            Display* display;
            ~Closer() { XCloseDisplay(display); }
        };
        static Closer closer{own};  // made before the registry's first use
        const InsideBand bands[] = {{4, 0x123456}};
        if (inside_strip(own, bands, 1) == 0) _exit(4);
        std::exit(0);  // the statics' destructors run, the closer's last
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
