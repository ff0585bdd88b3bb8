// SPDX-License-Identifier: MIT
// The real ravelmon binary on a private Xvfb.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/xharness.h"

namespace {

const std::string fixture = std::string(RAVELMON_TEST_DATA) + "/main/slabinfo-three.txt";
const char* const title = "ravelmon - panecraft";

// The report for the three-cache fixture, sorted largest first.
const std::string three_cache_table =
    "CACHE                       OBJECTS    OBJSIZE    BYTES  SHARE\n"
    "inode_cache                   80000       1024    80000K  "
    "########################################\n"
    "dentry                       120000        192    22500K  ###########\n"
    "kmalloc-64                     2000         64      125K  \n"
    "total slab: 100.2 MiB across 3 caches\n";

const std::string not_available =
    "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n";

struct Running {
    xh::Xvfb server;
    xh::AppProcess app;
    Window window = 0;

    explicit Running(xh::LaunchOptions options) : app((options.display = server.name(), options)) {
        window = server.wait_for_window(title);
    }
};

xh::LaunchOptions with_fixture(std::vector<std::string> args = {}) {
    xh::LaunchOptions options;
    options.slabinfo_fixture = fixture;
    options.args = std::move(args);
    return options;
}

TEST(MainWindow, PrintsStartupTableThenTimedSamplesAfterQuietPeriods) {
    XH_REQUIRE_FIXTURE();
    Running run(with_fixture());
    ASSERT_NE(run.window, 0u) << "no window named \"" << title << "\"";
    ASSERT_TRUE(run.app.wait_for_stdout("total slab:", 10.0, 1)) << run.app.out();

    // The start-up sample has no separator; each timed one has "---" first.
    const std::string expected = three_cache_table + "---\n" + three_cache_table;
    EXPECT_EQ(run.app.out().substr(0, expected.size()), expected);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(run.server.display(), run.window, &attributes));
    EXPECT_EQ(attributes.width, 960);
    EXPECT_EQ(attributes.height, 680);
    EXPECT_EQ(attributes.border_width, 1);

    xh::send_wm_delete(run.server.display(), run.window);
    EXPECT_EQ(run.app.wait_exit(), 0);
    EXPECT_EQ(run.app.err(), "");
}

TEST(MainWindow, SteadyPointerMotionHoldsOffTimedSamples) {
    XH_REQUIRE_FIXTURE();
    Running run(with_fixture());
    ASSERT_NE(run.window, 0u);
    ASSERT_TRUE(run.app.wait_for_stdout("total slab:"));

    // Keep the pointer moving over the window for about 4 seconds, a
    // motion every 100 ms: the quiet period restarts after every batch of
    // events. The pace is the input under test, not a wait for the program.
    Display* d = run.server.display();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        const auto due = start + std::chrono::milliseconds(100 * i);
        xh::move_pointer(d, run.window, 100 + (i % 2) * 50, 200);
        ASSERT_TRUE(xh::sync_with_program(d, run.window));
        std::this_thread::sleep_until(due + std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(xh::sync_with_program(d, run.window));
    EXPECT_EQ(run.app.out().find("---"), std::string::npos) << run.app.out();

    // Once the pointer rests, the next sample follows.
    EXPECT_TRUE(run.app.wait_for_stdout("---", 5.0));
}

TEST(MainWindow, UnreadableSlabinfoIsReportedOnceAndSamplingStops) {
    XH_REQUIRE_UNPRIVILEGED();
    xh::LaunchOptions options;
    options.unprivileged = true;
    Running run(options);
    ASSERT_NE(run.window, 0u) << run.app.err();
    ASSERT_TRUE(run.app.wait_for_stdout("not available")) << run.app.out();

    // Two quiet periods later nothing more has been printed.
    EXPECT_FALSE(run.app.wait_for_stdout("ravelmon", 4.5, 1));
    EXPECT_EQ(run.app.out(), not_available);
    // The reason is on standard error, once, also after Refresh fails again.
    const std::string reason =
        "ravelmon: cannot read /proc/slabinfo: Permission denied; it is readable by root only "
        "unless a group is given read access (README: \"Watching without root\"; ravelmon(1), "
        "NOTES)\n";
    EXPECT_EQ(run.app.err(), reason);
    xh::click(run.server.display(), run.window, 330, 562);  // Refresh
    ASSERT_TRUE(xh::sync_with_program(run.server.display(), run.window));
    EXPECT_TRUE(run.app.wait_for_stdout("not available", 0, 1));
    EXPECT_EQ(run.app.err(), reason);

    xh::send_wm_delete(run.server.display(), run.window);
    EXPECT_EQ(run.app.wait_exit(), 0);
}

// Where the window goes: the default 960x680 at (20, 20) takes the
// geometry's size; full screen is the screen less the 1-pixel border on
// each side, at the origin.
TEST(MainWindow, GeometryAndFullScreenPlaceTheWindow) {
    struct Case {
        std::vector<std::string> args;
        int x, y, width, height;
    };
    const Case cases[] = {
        {{"--geometry", "640x480"}, 20, 20, 640, 480},
        {{"--geometry=7680x4320"}, 20, 20, 7680, 4320},
        {{"--fullscreen"}, 0, 0, 1278, 1022},  // the harness's screen is 1280x1024
    };
    for (const Case& c : cases) {
        xh::LaunchOptions options;
        options.args = c.args;
        Running run(options);
        ASSERT_NE(run.window, 0u) << c.args[0] << "\n" << run.app.err();
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(run.server.display(), run.window, &a));
        EXPECT_EQ(a.x, c.x) << c.args[0];
        EXPECT_EQ(a.y, c.y) << c.args[0];
        EXPECT_EQ(a.width, c.width) << c.args[0];
        EXPECT_EQ(a.height, c.height) << c.args[0];
        EXPECT_EQ(a.border_width, 1) << c.args[0];
        xh::send_wm_delete(run.server.display(), run.window);
        EXPECT_EQ(run.app.wait_exit(), 0) << c.args[0];
    }
}

// The display line, then which display was tried: the value of DISPLAY,
// or that it is unset.
TEST(MainWindow, WithoutDisplayExitsOneNamingTheDisplay) {
    // A display number no server here has a socket for.
    int unused = 9999;
    while (xh::path_exists("/tmp/.X11-unix/X" + std::to_string(unused))) --unused;
    const std::string absent = ":" + std::to_string(unused);
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        std::string named;
    } cases[] = {
        {{}, "ravelmon: DISPLAY is not set"},
        {{{"DISPLAY", absent}}, "ravelmon: DISPLAY is \"" + absent + "\""},
        {{{"DISPLAY", ""}}, "ravelmon: DISPLAY is \"\""},
    };
    for (const auto& c : cases) {
        xh::LaunchOptions options;  // DISPLAY unset, unless the case sets it
        options.env = c.env;
        const xh::RunResult result = xh::run_to_exit(options);
        EXPECT_EQ(result.status, 1) << c.named;
        EXPECT_EQ(result.out, "") << c.named;
        const std::vector<std::string> lines = xh::lines_of(result.err);
        ASSERT_GE(lines.size(), 2u) << result.err;
        EXPECT_EQ(lines[0], "ravelmon: cannot open display");
        EXPECT_EQ(lines[1], c.named);
    }
}

// Started with a standard descriptor closed (`ravelmon >&-`), the program
// puts /dev/null in its place before the X connection can take the
// number; otherwise the reports would go into the protocol stream and the
// window would freeze at the next round trip.
TEST(MainWindow, ClosedStandardDescriptorsAreReopenedOnDevNull) {
    for (int fd : {0, 1, 2}) {
        xh::LaunchOptions options;
        options.closed_fds = {fd};
        Running run(options);
        ASSERT_NE(run.window, 0u) << "fd " << fd;
        const std::string link =
            "/proc/" + std::to_string(run.app.pid()) + "/fd/" + std::to_string(fd);
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << "fd " << fd;
        // The start-up report is written before the close is handled.
        xh::send_wm_delete(run.server.display(), run.window);
        EXPECT_EQ(run.app.wait_exit(), 0) << "fd " << fd;
    }
}

// Messages that are not a close request are dropped; so is a sync message
// whose number happens to be the close request's atom: it is answered,
// and the program runs on.
TEST(MainWindow, OtherClientMessagesDoNotClose) {
    XH_REQUIRE_FIXTURE();
    Running run(with_fixture());
    ASSERT_NE(run.window, 0u);
    ASSERT_TRUE(run.app.wait_for_stdout("total slab:"));

    Display* d = run.server.display();
    const long wm_delete = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    const struct {
        const char* type;
        long first;
    } messages[] = {
        // First, while the program may not have looked the sync atom up yet.
        {"_RAVELMON_SYNC", wm_delete},
        {"WM_PROTOCOLS", static_cast<long>(XInternAtom(d, "WM_TAKE_FOCUS", False))},
    };
    for (const auto& m : messages) {
        XEvent other{};
        other.xclient.type = ClientMessage;
        other.xclient.window = run.window;
        other.xclient.message_type = XInternAtom(d, m.type, False);
        other.xclient.format = 32;
        other.xclient.data.l[0] = m.first;
        XSendEvent(d, run.window, False, NoEventMask, &other);
        // Still running after it: the message was dropped.
        EXPECT_TRUE(xh::sync_with_program(d, run.window)) << m.type;
        EXPECT_EQ(run.app.wait_exit_unread(0), -1) << m.type;
    }
    xh::send_wm_delete(d, run.window);
    EXPECT_EQ(run.app.wait_exit(), 0);
}

// ---- Expose: served from the retained frame, or repainted.

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

// A spot the repaint clears (the status line, right of its text) and one
// it never touches.
constexpr int cleared_x = 850, cleared_y = 50;
constexpr int plain_x = 400, plain_y = 650;  // below the summary line
constexpr int far_x = 800, far_y = 650;

void paint_black(Display* d, Window w) {
    GC gc = DefaultGC(d, DefaultScreen(d));
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    XFillRectangle(d, w, gc, 300, 40, 600, 20);   // over the status line
    XFillRectangle(d, w, gc, 300, 635, 600, 30);  // over untouched space
    XSync(d, False);
}

// Brings the program to rest with a trusted retained frame: the first
// sync passes every repaint so far, the second the server's answer to the
// last repaint's snapshot copy.
bool settle_retained_frame(Display* d, Window w) {
    return xh::sync_with_program(d, w) && xh::sync_with_program(d, w);
}

// Starts in a render mode without read access to /proc/slabinfo, so that
// no timed sample repaints behind the test's back. The window's first
// Expose is queued before anything the test sends, so the program has
// handled it by the time it answers the test's first event.
std::unique_ptr<Running> start_in_mode(const char* mode) {
    xh::LaunchOptions options;
    options.unprivileged = true;
    options.env = {{"BRAMBLE_RENDER_MODE", mode}};
    auto run = std::make_unique<Running>(options);
    if (run->window != 0) run->app.wait_for_stdout("not available", 10.0);
    return run;
}

TEST(ExposeHandling, RetainedCopiesTheWholeFrameWithoutRepainting) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_in_mode("retained");
    ASSERT_NE(run->window, 0u);
    Display* d = run->server.display();
    ASSERT_TRUE(settle_retained_frame(d, run->window));
    paint_black(d, run->window);
    xh::send_expose(d, run->window, 0, 0, 10, 10);  // the rectangle does not matter
    ASSERT_TRUE(xh::sync_with_program(d, run->window));
    EXPECT_EQ(xh::window_pixel(d, run->window, plain_x, plain_y), white);
    EXPECT_EQ(xh::window_pixel(d, run->window, cleared_x, cleared_y), white);
}

TEST(ExposeHandling, DirtyCopiesOnlyTheExposedRectangle) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_in_mode("dirty");
    ASSERT_NE(run->window, 0u);
    Display* d = run->server.display();
    ASSERT_TRUE(settle_retained_frame(d, run->window));
    paint_black(d, run->window);
    xh::send_expose(d, run->window, 350, 640, 100, 20);
    ASSERT_TRUE(xh::sync_with_program(d, run->window));
    EXPECT_EQ(xh::window_pixel(d, run->window, plain_x, plain_y), white);
    // Outside the rectangle nothing changed, and no repaint cleared the
    // status line.
    EXPECT_EQ(xh::window_pixel(d, run->window, far_x, far_y), black);
    EXPECT_EQ(xh::window_pixel(d, run->window, cleared_x, cleared_y), black);
}

TEST(ExposeHandling, ImmediateRepaintsInsteadOfCopying) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_in_mode("immediate");
    ASSERT_NE(run->window, 0u);
    Display* d = run->server.display();
    ASSERT_TRUE(xh::sync_with_program(d, run->window));  // no repaint to come
    paint_black(d, run->window);
    xh::send_expose(d, run->window, 0, 0, 960, 680);
    // The repaint clears the text lines; nothing restores the rest.
    ASSERT_TRUE(xh::sync_with_program(d, run->window));
    EXPECT_EQ(xh::window_pixel(d, run->window, cleared_x, cleared_y), white);
    EXPECT_EQ(xh::window_pixel(d, run->window, plain_x, plain_y), black);
}

}  // namespace
