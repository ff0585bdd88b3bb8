// SPDX-License-Identifier: MIT
// How the real binary ends while its sampler thread is busy: a window
// close in the middle of the screenshot, and the X server lost while the
// program is idle and while rows are being written. Labelled for the
// ThreadSanitizer build too, where the program under test carries the
// sanitizer and any report shows on its standard error.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with it.
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/xharness.h"

namespace {

const char* const title = "ravelmon - panecraft";
const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";
constexpr std::size_t default_png_size = 1959293;  // 960x680, stored blocks

using Clock = std::chrono::steady_clock;

// The event column of each row; a row of any other shape counts as "bad".
std::vector<std::string> events_of(const std::string& csv) {
    std::vector<std::string> events;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        if (line == header) continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        events.push_back(fields.size() == 6 ? fields[2] : "bad");
    }
    return events;
}

std::size_t count_of(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

// Polls the log every millisecond until it holds `rows` rows; false at the
// deadline.
bool wait_for_rows(const std::string& path, std::size_t rows, double timeout_s = 10.0) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (Clock::now() < deadline) {
        if (events_of(xh::read_file(path)).size() >= rows) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::size_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A window close that reaches the program while its thread is inside the
// screenshot: the picture is written and the thread is announcing it on a
// standard error that is full, so it stays there until the test reads.
// The close must wait for the screenshot to finish (it then ends the
// process itself, with status 0 and its line); returning from main ran
// the static teardown under the thread and ended the process in the middle
// of it, losing the line (and, under ThreadSanitizer, freeing the path the
// thread had read).
TEST(EndingX, WindowCloseDuringTheScreenshotLetsItFinish) {
    XH_REQUIRE_FIXTURE();
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string csv = dir.file("close.csv");
    const std::string png = dir.file("close.png");
    xh::LaunchOptions options = xh::launch_on(server, {"--logging", csv, "--screenshot", png});
    options.stderr_full = true;
    // A file the program may read: the reason for one it may not would be
    // its first write to standard error, which would hold the event loop
    // up from the start.
    options.slabinfo_fixture = std::string(RAVELMON_TEST_DATA) + "/main/slabinfo-three.txt";
    xh::AppProcess app(options);
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (file_size(png) != default_png_size && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(file_size(png), default_png_size);

    xh::send_wm_delete(server.display(), window);
    // Nothing ends the process while the thread's line waits to be read.
    EXPECT_EQ(app.wait_exit_unread(1.0), -1) << "ended in the middle of the screenshot";
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "screenshot written to " + png + "\n");
    EXPECT_EQ(file_size(png), default_png_size);
    const std::string log = xh::read_file(csv);
    EXPECT_EQ(events_of(log), (std::vector<std::string>{"sample", "shutdown"})) << log;
}

// The X server killed under the program: one line naming the display on
// standard error and status 1, and the log ends with its shutdown row
// after whole rows only, whether the program sat idle in its waits or the
// thread was writing rows every few milliseconds.
TEST(EndingX, LostServerEndsWithOneLineAndStatusOne) {
    struct Case {
        const char* name;
        const char* interval;  // nullptr: no log
        std::size_t rows_first;
    };
    const Case cases[] = {
        {"idle, logging", "60", 1},
        {"rows being written", "0.005", 40},
        {"no log", nullptr, 0},
    };
    for (const Case& c : cases) {
        xh::Xvfb server;
        ASSERT_TRUE(server.ok());
        const std::string display = server.name();
        xh::TempDir dir;
        const std::string csv = dir.file("lost.csv");
        std::vector<std::string> args;
        if (c.interval != nullptr) args = {"--logging", csv, "--interval", c.interval};
        xh::AppProcess app(xh::launch_on(server, args));
        ASSERT_NE(server.wait_for_window(title), 0u) << c.name;
        if (c.interval != nullptr) {
            ASSERT_TRUE(wait_for_rows(csv, c.rows_first)) << c.name;
        }

        server.kill_server();
        EXPECT_EQ(app.wait_exit(), 1) << c.name;
        EXPECT_EQ(xh::without_slabinfo_reason(app.err()),
                  "ravelmon: lost connection to display " + display + "\n")
            << c.name;
        if (c.interval == nullptr) continue;
        const std::string log = xh::read_file(csv);
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log.back(), '\n') << c.name;  // no partial last row
        const std::vector<std::string> events = events_of(log);
        EXPECT_EQ(count_of(events, "bad"), 0u) << c.name << "\n" << log;
        EXPECT_EQ(count_of(events, "shutdown"), 1u) << c.name;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "shutdown") << c.name;
    }
}

// Another client destroys the window (a window manager's kill, xkill):
// the program ends at once with one line naming what happened, status 1
// and the log's shutdown row, whether it sat idle or was repainting under
// a moving pointer when the window went.
TEST(EndingX, DestroyedWindowEndsWithOneLineAndStatusOne) {
    struct Case {
        const char* name;
        bool logging;
        bool pointer_moving;
    };
    const Case cases[] = {
        {"idle, logging", true, false},
        {"repainting, logging", true, true},
        {"idle, no log", false, false},
    };
    for (const Case& c : cases) {
        xh::Xvfb server;
        ASSERT_TRUE(server.ok());
        xh::TempDir dir;
        const std::string csv = dir.file("destroyed.csv");
        std::vector<std::string> args;
        if (c.logging) args = {"--logging", csv, "--interval", "60"};
        xh::AppProcess app(xh::launch_on(server, args));
        const Window window = server.wait_for_window(title);
        ASSERT_NE(window, 0u) << c.name;
        if (c.logging) {
            ASSERT_TRUE(wait_for_rows(csv, 1)) << c.name;
        }

        // Motion over the window, each a repaint, from a connection of its own.
        std::atomic<bool> moving{c.pointer_moving};
        std::atomic<int> warps{0};
        std::thread pointer([&] {
            Display* d = XOpenDisplay(server.name().c_str());
            if (d == nullptr) return;
            for (int i = 0; moving.load(); ++i) {
                XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 300 + i % 200, 300);
                XSync(d, False);
                ++warps;
            }
            XCloseDisplay(d);
        });
        if (c.pointer_moving) {
            // The program in the middle of a stream of motions: it has
            // handled a good number of them, and more keep coming.
            while (warps.load() < 50) std::this_thread::yield();
            EXPECT_TRUE(xh::sync_with_program(server.display(), window)) << c.name;
        }
        XDestroyWindow(server.display(), window);
        XSync(server.display(), False);
        const int status = app.wait_exit();
        moving = false;
        pointer.join();
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(xh::without_slabinfo_reason(app.err()),
                  "ravelmon: the window was destroyed by another client\n")
            << c.name;
        if (!c.logging) continue;
        const std::vector<std::string> events = events_of(xh::read_file(csv));
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), "shutdown") << c.name;
        EXPECT_EQ(count_of(events, "bad"), 0u) << c.name;
    }
}

// What another client sends in the server's or a window manager's name
// ends nothing: a DestroyNotify it made up (send_event set) while the
// window still exists, a ConfigureNotify of a size the window does not
// have (the frame keeps the server's size), or a close request of format 8 or 16 whose bytes
// spell WM_DELETE_WINDOW where a format-32 one carries it. The program
// answers a sync after each, and a real close still ends it with status 0.
TEST(EndingX, ForgedDestroyOrCloseEndsNothing) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::AppProcess app(xh::launch_on(server, {}));
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u) << app.err();
    Display* d = server.display();

    XEvent destroyed{};
    destroyed.xdestroywindow.type = DestroyNotify;
    destroyed.xdestroywindow.event = window;
    destroyed.xdestroywindow.window = window;
    const auto close_of_format = [&](int format) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = format;
        // The bytes that, on the program's side, read as data.l[0].
        const long atom = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        std::memcpy(e.xclient.data.b, &atom, sizeof atom);
        return e;
    };
    struct Case {
        const char* name;
        XEvent event;
        long mask;
    };
    // A size no window has: believed, the next frame would be a pixmap
    // of it, which the server refuses.
    XEvent configured{};
    configured.xconfigure.type = ConfigureNotify;
    configured.xconfigure.event = window;
    configured.xconfigure.window = window;
    configured.xconfigure.width = 65535;
    configured.xconfigure.height = 65535;
    XEvent exposed{};
    exposed.xexpose.type = Expose;
    exposed.xexpose.window = window;
    exposed.xexpose.width = 960;
    exposed.xexpose.height = 680;
    Case cases[] = {
        {"synthetic DestroyNotify", destroyed, StructureNotifyMask},
        {"synthetic ConfigureNotify of 65535x65535", configured, StructureNotifyMask},
        {"synthetic Expose", exposed, ExposureMask},
        {"close request of format 8", close_of_format(8), NoEventMask},
        {"close request of format 16", close_of_format(16), NoEventMask},
    };
    for (Case& c : cases) {
        XSendEvent(d, window, False, c.mask, &c.event);
        EXPECT_TRUE(xh::sync_with_program(d, window)) << c.name;
        EXPECT_EQ(app.wait_exit_unread(0), -1) << c.name;
    }
    // A click repaints and keeps a frame of the size the window has.
    xh::click(d, window, 400, 200);
    EXPECT_TRUE(xh::sync_with_program(d, window));
    xh::send_wm_delete(d, window);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err().find("destroyed"), std::string::npos) << app.err();
    EXPECT_EQ(app.err().find("X error"), std::string::npos) << app.err();
}

}  // namespace
