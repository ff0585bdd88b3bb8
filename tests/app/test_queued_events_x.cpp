// SPDX-License-Identifier: MIT
// The main window in-process on a private Xvfb: a run of queued pointer
// motion is taken with one repaint and ends exactly where handling each
// motion with its own repaint would; queued Expose events share a repaint.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/slabinfo.h"
#include "harness/xharness.h"
#include "main_window_setup.h"

namespace {

class QueuedEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test has a server of its own; nothing of the last may stay.
        mw::start_fresh(nullptr);
        ASSERT_TRUE(server.ok());
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        window = mw::build_in_new_window(
            d, 960, 680, WhitePixel(d, DefaultScreen(d)),
            KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask);
        sender = XOpenDisplay(server.name().c_str());
        ASSERT_NE(sender, nullptr);
        settle();
    }

    void settle() { mw::settle(d); }
    const RetainedFrame& retained_frame() const { return main_window.context.frame; }
    void TearDown() override {
        set_watch_view(WatchView{});
        if (sender) XCloseDisplay(sender);
    }

    // Queues motions at these x (y fixed) on the program's connection.
    void queue_motions(const std::vector<int>& xs, int y) {
        for (int x : xs) {
            XEvent e{};
            e.xmotion.type = MotionNotify;
            e.xmotion.window = window;
            e.xmotion.x = x;
            e.xmotion.y = y;
            XSendEvent(sender, window, False, PointerMotionMask, &e);
        }
        XSync(sender, False);
        XSync(d, False);  // every motion is in our queue now
    }

    // Takes the first queued event and routes it, as the event loop does.
    bool dispatch_next() {
        XEvent e;
        take_event(d, e);
        return dispatch_event(e);
    }

    XEvent button(int type, int x, int y) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.window = window;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = 1;
        return e;
    }

    xh::Xvfb server;
    Display* d = nullptr;
    Display* sender = nullptr;
    Window window = 0;
};

// What the controller's view puts into the real widgets: the two named,
// coloured series with one label per point, and the list's five columns
// and its rows with their cells.
TEST_F(QueuedEvents, ExampleDataReachesTheGraphAndTheList) {
    mw::quietly(show_example_data);

    const Graph& g = *main_window.graph;
    ASSERT_EQ(g.series.size(), 2u);
    EXPECT_EQ(g.series[0].name, "total MiB");
    EXPECT_EQ(g.series[0].color, (Rgb{200, 30, 30}));
    EXPECT_EQ(g.series[1].name, "top cache MiB");
    EXPECT_EQ(g.series[1].color, (Rgb{30, 120, 200}));
    for (const Series& s : g.series) EXPECT_EQ(s.values.size(), 8u) << s.name;
    EXPECT_NEAR(g.series[0].values.front(), 157.2, 0.05);
    EXPECT_NEAR(g.series[1].values.back(), 71.3, 0.05);
    const std::vector<std::string> labels{"0s", "", "", "", "", "", "", ""};
    EXPECT_EQ(g.x_labels, labels);
    EXPECT_EQ(g.view_start, 0);
    EXPECT_EQ(g.view_count, 0);

    const ListView& list = *main_window.cache_list;
    const char* const names[] = {"CACHE", "OBJECTS", "OBJSIZE", "BYTES", "BAR"};
    const int widths[] = {200, 100, 100, 110, 340};
    ASSERT_EQ(list.columns.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list.columns[i].name, names[i]);
        EXPECT_EQ(list.columns[i].width, widths[i]);
    }
    ASSERT_EQ(list.rows.size(), 6u);
    const std::vector<std::string> first{"inode_cache", "73000", "1024", "73000K",
                                         std::string(40, '#')};
    EXPECT_EQ(list.rows[0], first);
    EXPECT_EQ(list.rows[5][4], "#");
}

// A run of queued sync messages is answered once, with the last one's
// number: a flood costs one answer and leaves nothing queued. A sync
// behind another event is not taken with the run: its answer must still
// mean that the event before it was handled.
TEST_F(QueuedEvents, ARunOfSyncMessagesIsAnsweredOnceWithTheLastNumber) {
    const Atom sync = XInternAtom(sender, "_RAVELMON_SYNC", False);
    XSelectInput(sender, window, PropertyChangeMask);
    const auto send_sync = [&](long number) {
        XEvent m{};
        m.xclient.type = ClientMessage;
        m.xclient.window = window;
        m.xclient.message_type = sync;
        m.xclient.format = 32;
        m.xclient.data.l[0] = number;
        XSendEvent(sender, window, False, NoEventMask, &m);
    };
    // The answers so far: new values of the property, and the last value.
    const auto answers = [&] {
        XSync(d, False);
        XSync(sender, False);
        int count = 0;
        XEvent e;
        while (XCheckTypedWindowEvent(sender, window, PropertyNotify, &e))
            count += e.xproperty.atom == sync && e.xproperty.state == PropertyNewValue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(sender, window, sync, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            if (items == 1) value = *reinterpret_cast<long*>(data);
            XFree(data);
        }
        return std::pair{count, value};
    };
    constexpr long run = 5000;
    for (long n = 1; n <= run; ++n) send_sync(n);
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window;
    motion.xmotion.x = 500;
    motion.xmotion.y = 400;
    XSendEvent(sender, window, False, PointerMotionMask, &motion);
    send_sync(run + 1);
    XSync(sender, False);
    XSync(d, False);

    EXPECT_FALSE(dispatch_next());
    EXPECT_EQ(answers(), (std::pair{1, run}));
    XEvent next;
    ASSERT_EQ(XEventsQueued(d, QueuedAfterReading), 2);
    XPeekEvent(d, &next);
    EXPECT_EQ(next.type, MotionNotify);
    EXPECT_TRUE(dispatch_next());
    EXPECT_FALSE(dispatch_next());
    EXPECT_EQ(answers(), (std::pair{1, run + 1}));
    EXPECT_EQ(XEventsQueued(d, QueuedAfterReading), 0);
}

TEST_F(QueuedEvents, AGraphDragEndsWhereEachMotionWithItsRepaintWouldLeadIt) {
    // Values whose tick labels widen as the view pans right, so that the
    // left margin (and with it the drag step) changes under the drag.
    Graph& g = *main_window.graph;
    std::vector<double> values;
    for (int i = 0; i < 60; ++i) values.push_back(1e6 * std::pow(3.0, i));
    clear_series(g);
    add_line_series(g, "grow", {200, 30, 30}, values);
    zoom_view(g, 0.2, 0.0);  // 12 points from the start
    repaint_window();

    XEvent press = button(ButtonPress, 700, 200);
    ASSERT_TRUE(dispatch_event(press));
    repaint_window();

    std::vector<int> xs;
    for (int x = 690; x >= 90; x -= 15) xs.push_back(x);

    // The reference: each motion handled by itself, each with its draw.
    Graph reference = g;
    for (int x : xs) {
        motion(reference, x, 200);
        draw(reference);
    }
    ASSERT_NE(reference.left_margin, g.left_margin) << "the fixture should move the margin";

    settle();
    queue_motions(xs, 200);
    ASSERT_TRUE(dispatch_next());
    EXPECT_EQ(XPending(d), 0) << "the whole run was taken at once";
    EXPECT_EQ(g.view_start, reference.view_start);
    EXPECT_EQ(g.hover_x, reference.hover_x);
    EXPECT_EQ(g.hover_y, reference.hover_y);
    EXPECT_TRUE(g.dragging);
}

TEST_F(QueuedEvents, AnEntryCaretDragEndsWithTheSameCaretAndScroll) {
    Entry& entry = *main_window.top_entry;
    set_text(entry, "1234567890123456");
    XEvent press = button(ButtonPress, entry.left + 10, entry.top + 10);
    ASSERT_TRUE(dispatch_event(press));
    ASSERT_TRUE(entry.dragging);

    // Far right (the text scrolls), then back into the field: where the
    // caret ends depends on the scroll the way there left.
    const std::vector<int> xs = {100, 140, 200, 260, 120, 110, 95};
    Entry reference = entry;
    for (int x : xs) drag_to(reference, x);

    queue_motions(xs, entry.top + 10);
    ASSERT_TRUE(dispatch_next());
    EXPECT_EQ(XPending(d), 0);
    EXPECT_GT(reference.scroll_x, 0);
    EXPECT_EQ(entry.caret, reference.caret);
    EXPECT_EQ(entry.anchor, reference.anchor);
    EXPECT_EQ(entry.scroll_x, reference.scroll_x);

    // A release ends the drag; a motion after it goes to the graph.
    XEvent release = button(ButtonRelease, 95, entry.top + 10);
    EXPECT_TRUE(dispatch_event(release));
    EXPECT_FALSE(entry.dragging);
}

// Expose events queued behind one another: one repaint, or one copy of the
// whole retained frame, serves them all.
class QueuedExposes : public QueuedEvents {
protected:
    void queue_exposes(int n) {
        for (int i = 0; i < n; ++i) xh::send_expose(sender, window, 10 * i, 0, 10, 10, n - 1 - i);
        XSync(sender, False);
    }
};

TEST_F(QueuedExposes, NeedOneRepaintWhenTheFrameCannotServeThem) {
    render_mode() = RenderMode::immediate;  // which serves none from the frame
    repaint_window();
    queue_exposes(10);
    XEvent first;
    do XNextEvent(d, &first);
    while (first.type != Expose);
    XSync(d, False);
    EXPECT_TRUE(dispatch_event(first));
    render_mode() = RenderMode::retained;
    XEvent other;
    EXPECT_FALSE(XCheckTypedWindowEvent(d, window, Expose, &other))
        << "an Expose left to repaint again";
}

TEST_F(QueuedExposes, AreServedByOneCopyOfTheRetainedFrame) {
    render_mode() = RenderMode::retained;
    repaint_window();
    settle();
    ASSERT_TRUE(retained_frame().valid);
    queue_exposes(10);
    XSync(d, False);
    const unsigned long before = NextRequest(d);
    EXPECT_FALSE(dispatch_next()) << "served, not repainted";
    EXPECT_EQ(NextRequest(d) - before, 1u) << "not one copy served them";
    // The serving copy asks for no answer.
    XSync(d, False);
    EXPECT_EQ(XPending(d), 0) << "an Expose left behind, or each copied the frame again";
}

// Damage done after the copy that served a run of Expose events, with
// its own Expose arriving right behind: that Expose is served again, not
// dropped with the run. The damage comes from another client the moment
// the copy has been sent (and done), the way an unlucky cover's removal
// would. (The copy's NoExpose, which the server sends before anything
// that follows the copy, also keeps a drain that comes after the copy
// from reaching it; the run is taken first all the same.)
Display* damage_display = nullptr;
Window damage_window = 0;
unsigned long damage_after_request = 0;
constexpr int damage_x = 100, damage_y = 150, damage_size = 20;

int damage_after_copy(Display* d) {
    if (damage_after_request == 0 || NextRequest(d) <= damage_after_request) return 0;
    damage_after_request = 0;
    XSync(d, False);  // the copy is done
    Display* o = damage_display;
    XFillRectangle(o, damage_window, DefaultGC(o, DefaultScreen(o)), damage_x, damage_y,
                   damage_size, damage_size);
    xh::send_expose(o, damage_window, damage_x, damage_y, damage_size, damage_size, 0);
    XSync(o, False);
    return 0;
}

TEST_F(QueuedExposes, AnExposeForDamageAfterTheServingCopyIsServedAgain) {
    render_mode() = RenderMode::retained;
    repaint_window();
    settle();
    ASSERT_TRUE(retained_frame().valid);
    const std::uint32_t before = xh::window_pixel(d, window, damage_x + 5, damage_y + 5);
    ASSERT_NE(before, 0u);
    queue_exposes(3);
    XSync(d, False);
    XEvent first;
    XNextEvent(d, &first);
    ASSERT_EQ(first.type, Expose);

    damage_display = sender;
    damage_window = window;
    damage_after_request = NextRequest(d);
    XSetAfterFunction(d, damage_after_copy);
    EXPECT_FALSE(dispatch_event(first)) << "served, not repainted";
    XSetAfterFunction(d, nullptr);
    ASSERT_EQ(damage_after_request, 0u) << "no copy was sent";
    settle();
    EXPECT_EQ(xh::window_pixel(d, window, damage_x + 5, damage_y + 5), before);
}

// A window told of its visibility (the program no longer selects
// VisibilityChangeMask, but such events may still reach it), where a
// sample's repaint draws into the frame and copies its boxes out, asking
// for no answer. A cover
// that comes and goes after those samples is told once each, as
// "obscured" then "unobscured", however the loop takes them: the frame
// stays whole, and the Expose of the uncovered part is served from it,
// not repainted.
TEST(QuietCopies, ACoverThatComesAndGoesKeepsTheFrame) {
    mw::start_fresh(nullptr);
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    render_mode() = RenderMode::retained;
    const Window window = mw::build_in_new_window(
        d, 960, 680, WhitePixel(d, DefaultScreen(d)),
        ExposureMask | PointerMotionMask | VisibilityChangeMask);
    mw::settle(d);
    SlabEntry table[6];
    for (int k = 0; k < 2; ++k) {
        make_example_table(k, table);
        testing::internal::CaptureStdout();
        show_sample(table, 6);
        testing::internal::GetCapturedStdout();
        mw::settle(d);
    }
    const RetainedFrame& frame = main_window.context.frame;
    ASSERT_TRUE(frame.valid);

    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    const Window cover = xh::map_cover(other, 100, 100, 200, 100);
    XUnmapWindow(other, cover);
    XSync(other, False);
    XSync(d, False);  // the visibility changes and the Expose are queued

    int visibility = 0, exposes = 0, repaints = 0;
    for (LoopTurn turn; routed_event(turn = loop_turn(d, 0)); XSync(d, False)) {
        visibility += turn.event.type == VisibilityNotify;
        exposes += turn.event.type == Expose;
        repaints += turn.turn == Turn::handled;
    }
    EXPECT_EQ(visibility, 2);
    EXPECT_GT(exposes, 0);
    EXPECT_EQ(repaints, 0) << "the frame was distrusted";
    EXPECT_TRUE(frame.valid);
    XCloseDisplay(other);
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

}  // namespace
