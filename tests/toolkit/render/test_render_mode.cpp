// SPDX-License-Identifier: MIT
// Render modes and the retained frame, in-process against a real server.
#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include "harness/xharness.h"
#include "toolkit/render/render_mode.h"

namespace {

TEST(RenderModeFromEnvironment, OnlyExactImmediateAndDirtyChangeTheDefault) {
    struct Case {
        const char* value;
        RenderMode mode;
    };
    const Case cases[] = {
        {nullptr, RenderMode::retained},      {"", RenderMode::retained},
        {"retained", RenderMode::retained},   {"prerender", RenderMode::retained},
        {"fast", RenderMode::retained},       {"Dirty", RenderMode::retained},
        {"IMMEDIATE", RenderMode::retained},  {"immediate ", RenderMode::retained},
        {"immediate", RenderMode::immediate}, {"dirty", RenderMode::dirty},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_render_mode_env(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

// One mapped 200x100 white window on a private server, with a retained
// frame of its own, fresh for each test.
class RetainedFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        d = server.display();
        const int s = DefaultScreen(d);
        window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, 200, 100, 0, BlackPixel(d, s),
                                     WhitePixel(d, s));
        XSelectInput(d, window, StructureNotifyMask | ExposureMask);
        XStoreName(d, window, "frame-test");
        XMapWindow(d, window);
        ASSERT_EQ(server.wait_for_window("frame-test"), window);
        gc = DefaultGC(d, s);
    }

    void fill(unsigned long pixel, int x, int y, int w, int h) {
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, window, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(d, False);
    }

    std::uint32_t at(int x, int y) {
        XSync(d, False);
        return xh::window_pixel(d, window, x, y);
    }

    // The program's calls on the window's frame, so that the cases read as
    // the event loop's.
    bool serve_expose(Display* display, Window w, int x, int y, int width, int height) {
        return ::serve_expose(frame, display, w, x, y, width, height);
    }
    void note_frame_event(const XEvent& e) { ::note_frame_event(frame, e); }
    const RetainedFrame& retained_frame() const { return frame; }

    // Hands the frame every event received so far, as the program's event
    // loop does, after a round trip that brings in the server's answers.
    void pump() {
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            note_frame_event(e);
        }
    }

    // A repaint as the program's: into the frame's pixmap (white, the
    // window's background, then `pixel` over the box), then copied out.
    void repaint(unsigned long pixel = 0xFFFFFF, const Rect& box = {0, 0, 0, 0}) {
        pump();
        bool fresh = false;
        const Drawable into = frame_drawable(frame, d, window, 0xFFFFFF, fresh);
        ASSERT_EQ(into, frame.pixmap);
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, into, gc, box.x0, box.y0, unsigned(box.width()), unsigned(box.height()));
        show_frame(frame, d, window, nullptr, -1);
        pump();
    }

    xh::Xvfb server{640, 480, 24};
    Display* d = nullptr;
    Window window = 0;
    GC gc = nullptr;
    RetainedFrame frame;
};

TEST_F(RetainedFrameTest, NothingIsServedBeforeTheFirstRepaint) {
    render_mode() = RenderMode::retained;
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100));
}

TEST_F(RetainedFrameTest, DirtyCopiesTheExposedRectangleClippedToThePixmap) {
    render_mode() = RenderMode::dirty;
    repaint();
    ASSERT_TRUE(retained_frame().valid);
    fill(0, 0, 0, 200, 100);

    EXPECT_TRUE(serve_expose(d, window, -10, -10, 30, 30));
    EXPECT_EQ(at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(at(19, 19), 0xFFFFFFu);
    EXPECT_EQ(at(20, 20), 0u);
    EXPECT_EQ(at(25, 5), 0u);

    // Wholly outside: nothing copied, still handled.
    EXPECT_TRUE(serve_expose(d, window, 300, 300, 10, 10));
    EXPECT_EQ(at(199, 99), 0u);

    // A zero-sized rectangle copies the whole frame.
    EXPECT_TRUE(serve_expose(d, window, 50, 50, 0, 10));
    EXPECT_EQ(at(199, 99), 0xFFFFFFu);
}

TEST_F(RetainedFrameTest, RetainedCopiesTheWholeFrame) {
    render_mode() = RenderMode::retained;
    repaint();
    fill(0, 0, 0, 200, 100);
    EXPECT_TRUE(serve_expose(d, window, 5, 5, 1, 1));
    EXPECT_EQ(at(150, 80), 0xFFFFFFu);
}

// Given a frame (as for a screenshot), the immediate mode still answers
// every Expose by drawing again.
TEST_F(RetainedFrameTest, ImmediateNeverServesAnExpose) {
    render_mode() = RenderMode::immediate;
    repaint();
    EXPECT_NE(retained_frame().pixmap, 0u);
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100));
}

TEST_F(RetainedFrameTest, AGrownWindowIsRepaintedAndGetsANewPixmap) {
    render_mode() = RenderMode::retained;
    repaint();
    XResizeWindow(d, window, 300, 150);
    pump();  // the ConfigureNotify tells the new size
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 300, 150));
    bool fresh = false;
    EXPECT_EQ(frame_drawable(frame, d, window, 0xFFFFFF, fresh), frame.pixmap);
    EXPECT_TRUE(fresh);
    EXPECT_FALSE(retained_frame().valid);
    repaint();
    EXPECT_TRUE(retained_frame().valid);
    EXPECT_EQ(retained_frame().width, 300);
    EXPECT_EQ(retained_frame().height, 150);
}

// A repaint while the window is unmapped, or while another client's
// window covers it, still draws the whole picture into the frame: mapped
// or uncovered again, the window is served that picture, and a
// screenshot reads it meanwhile.
TEST_F(RetainedFrameTest, ARepaintUnmappedOrCoveredIsServedWhole) {
    render_mode() = RenderMode::retained;
    repaint();
    XUnmapWindow(d, window);
    pump();
    repaint(0x0000FF, Rect{10, 10, 40, 30});
    XMapWindow(d, window);
    pump();
    EXPECT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
    EXPECT_EQ(at(12, 12), 0x0000FFu);

    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    const Window cover = xh::map_cover(other, 100, 50, 80, 40);
    repaint(0x00FF00, Rect{120, 60, 180, 90});  // under the cover
    TrustedFrame shown;
    ASSERT_TRUE(trusted_frame(window, shown));
    XImage* image = XGetImage(d, shown.pixmap, 150, 75, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x00FF00u) << "the frame holds what was drawn";
    XDestroyImage(image);
    XUnmapWindow(other, cover);
    XSync(other, False);
    XCloseDisplay(other);
    pump();
    fill(0, 0, 0, 200, 100);
    EXPECT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
    EXPECT_EQ(at(150, 75), 0x00FF00u);
    EXPECT_EQ(at(12, 12), 0x0000FFu);
}

// A repaint's copies out of the frame ask for no answer: nothing comes
// back to wake the program.
TEST_F(RetainedFrameTest, CopiesToTheWindowAreNotAnswered) {
    render_mode() = RenderMode::retained;
    repaint();
    const Rect boxes[] = {{10, 10, 40, 30}, {120, 60, 180, 90}};
    const unsigned long before = NextRequest(d);
    show_frame(frame, d, window, boxes, 2);
    EXPECT_EQ(NextRequest(d) - before, 2u);
    XSync(d, False);
    EXPECT_EQ(XPending(d), 0);
}

// Serving an Expose is one copy request and no round trip: the size is
// known from the window's ConfigureNotify events.
TEST_F(RetainedFrameTest, ServingAnExposeSendsOneRequest) {
    render_mode() = RenderMode::retained;
    repaint();
    ASSERT_TRUE(retained_frame().valid);
    for (int i = 0; i < 3; ++i) {
        const unsigned long before = NextRequest(d);
        EXPECT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
        EXPECT_EQ(NextRequest(d) - before, 1u);
    }
}

// The screenshot thread reads the published copy of a frame. A frame
// started afresh for a new window, or gone with its context, takes that
// copy with it: a window of a later server may have the same id.
TEST_F(RetainedFrameTest, AFrameStartedAfreshOrGoneWithdrawsItsTrustedCopy) {
    render_mode() = RenderMode::retained;
    TrustedFrame shown;
    repaint();
    ASSERT_TRUE(trusted_frame(window, shown));
    EXPECT_EQ(shown.pixmap, frame.pixmap);
    reset_frame(frame);
    EXPECT_FALSE(trusted_frame(window, shown));
    EXPECT_EQ(frame.pixmap, 0u);

    {
        RetainedFrame other;
        bool fresh = false;
        frame_drawable(other, d, window, 0xFFFFFF, fresh);
        show_frame(other, d, window, nullptr, -1);
        ASSERT_TRUE(trusted_frame(window, shown));
        EXPECT_EQ(shown.pixmap, other.pixmap);
    }
    EXPECT_FALSE(trusted_frame(window, shown));
}

}  // namespace
