// SPDX-License-Identifier: MIT
// Render modes and the retained frame, in-process against a real server.
#include <gtest/gtest.h>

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
    void retain_frame(Display* display, Window w) { ::retain_frame(frame, display, w); }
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

    // A snapshot of the current (white) window, as after a repaint.
    void snapshot() {
        pump();
        serve_expose(d, window, 0, 0, 0, 0);  // marks the window exposed
        retain_frame(d, window);
        pump();
    }

    xh::Xvfb server{640, 480, 24};
    Display* d = nullptr;
    Window window = 0;
    GC gc = nullptr;
    RetainedFrame frame;
};

TEST_F(RetainedFrameTest, NothingIsServedBeforeTheFirstSnapshot) {
    render_mode() = RenderMode::retained;
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100));
    EXPECT_TRUE(retained_frame().exposed);
}

TEST_F(RetainedFrameTest, DirtyCopiesTheExposedRectangleClippedToThePixmap) {
    render_mode() = RenderMode::dirty;
    snapshot();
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
    snapshot();
    fill(0, 0, 0, 200, 100);
    EXPECT_TRUE(serve_expose(d, window, 5, 5, 1, 1));
    EXPECT_EQ(at(150, 80), 0xFFFFFFu);
}

TEST_F(RetainedFrameTest, ImmediateNeverCreatesAPixmap) {
    render_mode() = RenderMode::immediate;
    const Pixmap before = retained_frame().pixmap;
    snapshot();
    EXPECT_EQ(retained_frame().pixmap, before);
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100));
}

TEST_F(RetainedFrameTest, AGrownWindowIsRepaintedAndGetsANewPixmap) {
    render_mode() = RenderMode::retained;
    snapshot();
    XResizeWindow(d, window, 300, 150);
    pump();  // the ConfigureNotify tells the new size
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 300, 150));
    EXPECT_FALSE(retained_frame().valid);
    retain_frame(d, window);
    pump();
    EXPECT_TRUE(retained_frame().valid);
    EXPECT_EQ(retained_frame().width, 300);
    EXPECT_EQ(retained_frame().height, 150);
}

// A repaint while the window is unmapped draws nothing that stays, and
// the frame no longer holds what the window should show: mapped again,
// the window is repainted rather than served the older picture. The
// answer to a copy made before the unmapping does not trust it again.
TEST_F(RetainedFrameTest, ARepaintWhileUnmappedIsRepaintedWhenMappedAgain) {
    render_mode() = RenderMode::retained;
    snapshot();
    ASSERT_TRUE(retained_frame().valid);
    retain_frame(d, window);  // its answer still unread
    XUnmapWindow(d, window);
    XSync(d, False);
    XEvent e;
    ASSERT_TRUE(XCheckTypedWindowEvent(d, window, UnmapNotify, &e));
    note_frame_event(e);
    retain_frame(d, window);
    EXPECT_FALSE(retained_frame().valid);
    pump();  // the copy's NoExpose
    EXPECT_FALSE(retained_frame().valid);

    XMapWindow(d, window);
    pump();
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100));
    retain_frame(d, window);  // the repaint that answers it
    pump();
    EXPECT_TRUE(retained_frame().valid);
}

// A copy made while another client's window covers part of ours misses
// that part: the server answers it with GraphicsExpose, and the Expose
// that follows the cover's removal is repainted, not served from the copy.
TEST_F(RetainedFrameTest, ACopyMadeUnderAnotherWindowIsNotServed) {
    render_mode() = RenderMode::retained;
    snapshot();
    ASSERT_TRUE(retained_frame().valid);

    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const int s = DefaultScreen(other);
    const Window cover =
        XCreateWindow(other, RootWindow(other, s), 50, 20, 60, 40, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(other, cover);
    XSync(other, False);

    retain_frame(d, window);  // the repaint's snapshot, under the cover
    EXPECT_TRUE(retained_frame().copy_pending);
    EXPECT_FALSE(serve_expose(d, window, 0, 0, 200, 100)) << "unanswered copy served";
    pump();
    EXPECT_FALSE(retained_frame().copy_pending);
    EXPECT_FALSE(retained_frame().valid);

    XUnmapWindow(other, cover);
    XSync(other, False);
    EXPECT_FALSE(serve_expose(d, window, 50, 20, 60, 40));
    XCloseDisplay(other);

    // The repaint that follows makes a complete copy again.
    retain_frame(d, window);
    pump();
    EXPECT_TRUE(retained_frame().valid);
}

// A repaint limited to some areas copies only those into the frame, one
// copy each; the frame is trusted again once the last of them is answered
// NoExpose and none was answered GraphicsExpose, whichever was covered.
TEST_F(RetainedFrameTest, ACopyOfAreasIsTrustedOnlyWhenNoneWasCovered) {
    render_mode() = RenderMode::retained;
    const Rect areas[] = {{10, 10, 40, 30}, {120, 60, 180, 90}};
    for (int covered : {-1, 0, 1}) {
        SCOPED_TRACE(covered < 0 ? "no area covered" : "area " + std::to_string(covered));
        fill(0xFFFFFF, 0, 0, 200, 100);
        snapshot();
        ASSERT_TRUE(retained_frame().valid);
        ASSERT_TRUE(retained_frame().outside_trusted);
        for (const Rect& r : areas) fill(0x0000FF, r.x0, r.y0, r.width(), r.height());
        fill(0x00FF00, 60, 40, 20, 10);  // outside the areas: not copied

        Display* other = XOpenDisplay(server.name().c_str());
        ASSERT_NE(other, nullptr);
        Window cover = 0;
        if (covered >= 0) {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            const Rect& r = areas[covered];
            cover = XCreateWindow(other, DefaultRootWindow(other), r.x0 + 5, r.y0 + 5, 10, 10, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                  &attributes);
            XMapWindow(other, cover);
            XSync(other, False);
        }
        const unsigned long before = NextRequest(d);
        retain_frame_areas(frame, d, window, areas, 2);
        EXPECT_EQ(NextRequest(d) - before, 2u);
        EXPECT_TRUE(retained_frame().copy_pending);
        pump();
        XCloseDisplay(other);
        pump();
        EXPECT_FALSE(retained_frame().copy_pending);
        EXPECT_EQ(retained_frame().valid, covered < 0);
        if (covered >= 0) continue;
        fill(0x000000, 0, 0, 200, 100);
        ASSERT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
        EXPECT_EQ(at(12, 12), 0x0000FFu);
        EXPECT_EQ(at(170, 85), 0x0000FFu);
        EXPECT_EQ(at(65, 45), 0xFFFFFFu) << "copied outside the areas";
    }
}

// A window whose owner follows its visibility, and which was last told it
// is uncovered, has its areas copied without an answer: nothing comes back
// and the frame stays trusted. What covered or hid the window before the
// copies were made is told by an event still to come, which withdraws the
// trust; a screenshot finds that event queued (frame_still_uncovered). A
// cover that came after the copies leaves them trusted.
TEST_F(RetainedFrameTest, AnUncoveredWindowsAreasAreCopiedWithoutAnAnswer) {
    render_mode() = RenderMode::retained;
    const Rect areas[] = {{10, 10, 40, 30}, {120, 60, 180, 90}};
    enum Meanwhile { nothing, covered, hidden_by_parent, covered_after };
    const char* const names[] = {"nothing", "covered", "hidden by its parent", "covered after"};
    for (Meanwhile meanwhile : {nothing, covered, hidden_by_parent, covered_after}) {
        SCOPED_TRACE(names[meanwhile]);
        const bool complete = meanwhile == nothing || meanwhile == covered_after;
        reset_frame(frame);
        // Held in a parent that can hide it without an UnmapNotify of its own.
        const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(d, window, StructureNotifyMask | ExposureMask | VisibilityChangeMask);
        XReparentWindow(d, window, parent, 0, 0);
        XMapWindow(d, window);
        XMapWindow(d, parent);
        fill(0xFFFFFF, 0, 0, 200, 100);
        snapshot();
        ASSERT_TRUE(retained_frame().valid);
        ASSERT_TRUE(retained_frame().unobscured);
        for (const Rect& r : areas) fill(0x0000FF, r.x0, r.y0, r.width(), r.height());

        Display* other = XOpenDisplay(server.name().c_str());
        ASSERT_NE(other, nullptr);
        auto cover = [&] { xh::map_cover(other, 15, 15, 10, 10); };
        if (meanwhile == covered) cover();
        if (meanwhile == hidden_by_parent) XUnmapWindow(d, parent);
        XSync(d, False);  // its events wait in the queue, not yet told

        const unsigned long before = NextRequest(d);
        retain_frame_areas(frame, d, window, areas, 2);
        EXPECT_FALSE(retained_frame().copy_pending);
        EXPECT_TRUE(retained_frame().valid);
        TrustedFrame shown;
        ASSERT_TRUE(trusted_frame(window, shown));
        EXPECT_TRUE(shown.unanswered);
        if (meanwhile == covered_after) {
            XSync(d, False);  // the copies are made
            cover();
        }
        EXPECT_EQ(frame_still_uncovered(d, window, shown), complete);
        if (meanwhile == hidden_by_parent) XMapWindow(d, parent);
        XCloseDisplay(other);
        pump();
        EXPECT_GE(NextRequest(d) - before, 2u);
        EXPECT_EQ(retained_frame().valid, complete);
        if (complete) {
            EXPECT_EQ(XPending(d), 0) << "the copies were answered";
        }
        if (meanwhile == nothing) {
            fill(0x000000, 0, 0, 200, 100);
            ASSERT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
            EXPECT_EQ(at(12, 12), 0x0000FFu);
            EXPECT_EQ(at(170, 85), 0x0000FFu);
            EXPECT_EQ(at(65, 45), 0xFFFFFFu);
        } else if (!complete) {
            EXPECT_FALSE(trusted_frame(window, shown));
            // Until the answer to a whole copy, the areas go out as before.
            retain_frame_areas(frame, d, window, areas, 2);
            EXPECT_TRUE(retained_frame().copy_pending || !retained_frame().unobscured);
        }
        XReparentWindow(d, window, DefaultRootWindow(d), 0, 0);
        XDestroyWindow(d, parent);
        pump();
    }
}

// Serving an Expose is one copy request and no round trip: the size is
// known from the window's ConfigureNotify events.
TEST_F(RetainedFrameTest, ServingAnExposeSendsOneRequest) {
    render_mode() = RenderMode::retained;
    snapshot();
    ASSERT_TRUE(retained_frame().valid);
    for (int i = 0; i < 3; ++i) {
        const unsigned long before = NextRequest(d);
        EXPECT_TRUE(serve_expose(d, window, 0, 0, 200, 100));
        EXPECT_EQ(NextRequest(d) - before, 1u);
    }
}

// The screenshot thread reads the published copy of a trusted frame. A
// frame started afresh for a new window, or gone with its context, takes
// that copy with it: a window of a later server may have the same id.
TEST_F(RetainedFrameTest, AFrameStartedAfreshOrGoneWithdrawsItsTrustedCopy) {
    render_mode() = RenderMode::retained;
    TrustedFrame shown;
    snapshot();
    ASSERT_TRUE(trusted_frame(window, shown));
    EXPECT_EQ(shown.pixmap, frame.pixmap);
    reset_frame(frame);
    EXPECT_FALSE(trusted_frame(window, shown));
    EXPECT_EQ(frame.pixmap, 0u);

    {
        RetainedFrame other;
        ::serve_expose(other, d, window, 0, 0, 0, 0);  // marks the window exposed
        ::retain_frame(other, d, window);
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            ::note_frame_event(other, e);
        }
        ASSERT_TRUE(trusted_frame(window, shown));
        EXPECT_EQ(shown.pixmap, other.pixmap);
    }
    EXPECT_FALSE(trusted_frame(window, shown));
}

}  // namespace
