// The CSV log, the screenshot and the stop signals through the real
// binary on a private Xvfb, plus the capture's failure paths in-process.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with it.
#include <X11/Xlib.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/screenshot.h"
#include "harness/xharness.h"

namespace {

const char* const title = "ravelmon - panecraft";
const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> events_of(const std::string& csv) {
    std::vector<std::string> events;
    for (const std::string& line : lines_of(csv)) {
        if (line == header) continue;
        const std::size_t a = line.find(',');
        const std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        const std::size_t c = b == std::string::npos ? b : line.find(',', b + 1);
        if (c != std::string::npos) events.push_back(line.substr(b + 1, c - b - 1));
    }
    return events;
}

// Polls the file until `done` holds for its content; false at the deadline.
bool wait_for_file(const std::string& path, const std::function<bool(const std::string&)>& done,
                   double timeout_s = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(xh::read_file(path))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool decode_png(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

xh::LaunchOptions launch(const xh::Xvfb& server, std::vector<std::string> args) {
    xh::LaunchOptions options;
    options.display = server.name();
    options.args = std::move(args);
    return options;
}

TEST(ScreenshotX, WritesDecodablePngOfTheWindowAndSaysSo) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("shots/new/window.png");  // directories made on the way
    xh::AppProcess app(launch(server, {"--screenshot", path, "--geometry", "320x200"}));
    EXPECT_TRUE(app.wait_for_stderr("screenshot written to " + path));
    EXPECT_EQ(app.wait_exit(), 0);
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_png(path, width, height, rgb));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    bool drawn = false;
    for (std::uint8_t b : rgb) drawn = drawn || b != 0;
    EXPECT_TRUE(drawn);
}

TEST(ScreenshotX, QuietPrintsNothingAndDefaultSizeIsExact) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("quiet.png");
    xh::AppProcess app(launch(server, {"--quiet", "--screenshot", path}));
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
    EXPECT_EQ(xh::read_file(path).size(), 1959293u);  // 960x680
}

// A full device is a failure, not "screenshot written", and the device
// is left as it was.
TEST(ScreenshotX, FullDeviceFailsWithStatusOne) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::AppProcess app(launch(server, {"--screenshot", "/dev/full"}));
    EXPECT_EQ(app.wait_exit(), 1);
    EXPECT_NE(app.err().find("error: cannot write screenshot /dev/full\n"), std::string::npos)
        << app.err();
    EXPECT_EQ(app.err().find("screenshot written"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO that nobody reads is a target that cannot be written, not a
// wait for a reader.
TEST(ScreenshotX, FifoWithoutReaderFailsWithStatusOne) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("shot.png");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    xh::AppProcess app(launch(server, {"--screenshot", path}));
    EXPECT_EQ(app.wait_exit(), 1);
    EXPECT_EQ(app.err(), "error: cannot write screenshot " + path + "\n");
}

// A FIFO whose reader takes nothing: while the screenshot waits to be
// written, the window still answers (a close request ends the program)
// and a stop signal ends it at once, as before the screenshot time.
TEST(ScreenshotX, StalledFifoHoldsUpNeitherTheWindowNorAStop) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "window close");
        xh::Xvfb server;
        ASSERT_TRUE(server.ok());
        xh::TempDir dir;
        const std::string path = dir.file("slow.png");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        {
            xh::AppProcess app(launch(server, {"--screenshot", path}));
            const Window window = server.wait_for_window(title);
            ASSERT_NE(window, 0u);
            // The first bytes in the FIFO: the picture is being written,
            // and the pipe is far too small for all of it.
            pollfd readable{reader, POLLIN, 0};
            ASSERT_EQ(poll(&readable, 1, 10000), 1);
            if (by_signal) {
                app.send_signal(SIGTERM);
            } else {
                xh::send_wm_delete(server.display(), window);
            }
            EXPECT_EQ(app.wait_exit(5.0), 0);
            EXPECT_EQ(app.err().find("screenshot written"), std::string::npos) << app.err();
        }
        close(reader);
    }
}

TEST(ScreenshotX, StopBeforeTheScreenshotWritesNoFile) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("never.png");
    xh::AppProcess app(launch(server, {"--screenshot", path}));
    ASSERT_NE(server.wait_for_window(title), 0u);  // handlers are in place before the map
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(exists(path));
}

TEST(LoggingX, InterruptDuringLongWaitEndsWithShutdownRow) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("run.csv");
    xh::AppProcess app(launch(server, {"--logging", path, "--interval", "60"}));
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 1;
    })) << xh::read_file(path);
    app.send_signal(SIGINT);
    EXPECT_EQ(app.wait_exit(5.0), 0);  // not the rest of the minute
    const std::vector<std::string> lines = lines_of(xh::read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(events_of(xh::read_file(path)), (std::vector<std::string>{"sample", "shutdown"}));
    EXPECT_EQ(lines[2].substr(20), ",ravelmon,shutdown,,,");
}

// Closing the window while the sampler thread runs ends the program with
// status 0, and the log with its shutdown row, written once.
TEST(LoggingX, WindowCloseEndsTheLogWithOneShutdownRow) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("close.csv");
    xh::AppProcess app(launch(server, {"--logging", path, "--interval", "60"}));
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 1;
    })) << xh::read_file(path);
    xh::send_wm_delete(server.display(), window);
    EXPECT_EQ(app.wait_exit(5.0), 0);
    EXPECT_EQ(events_of(xh::read_file(path)), (std::vector<std::string>{"sample", "shutdown"}));
}

// Interval 0.5 with a screenshot: rows at 0, 0.5, 1.0 and 1.5 s, none at
// 2.0 where the screenshot ends the run, then the shutdown row.
TEST(LoggingX, HalfSecondTimelineWithScreenshot) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string csv = dir.file("timeline.csv");
    const std::string png = dir.file("timeline.png");
    xh::AppProcess app(
        launch(server, {"--logging", csv, "--interval", "0.5", "--screenshot", png}));
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(events_of(xh::read_file(csv)),
              (std::vector<std::string>{"sample", "sample", "sample", "sample", "shutdown"}));
    EXPECT_TRUE(exists(png));
}

TEST(LoggingX, ForeignHeaderIsRefusedWithStatusTwo) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string content = "timestamp,app,event,cpu_pct\n";
    const std::string path = dir.write("other.csv", content);
    const xh::RunResult result = xh::run_to_exit(launch(server, {"--logging", path}));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: logging file " + path +
                              " exists with different header 'timestamp,app,event,cpu_pct', "
                              "expected '" + header + "'; refusing to append/truncate\n");
    EXPECT_EQ(xh::read_file(path), content);
}

// In-process captures on our own window: an unmapped window must fail
// with a message instead of ending the program, and a window that stays
// black fails after the retries.
TEST(CaptureX, UnmappedAndSolidBlackWindowsFail) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    xh::TempDir dir;
    const std::string path = dir.file("x.png");

    const Window unmapped = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 50,
                                                40, 0, 0, WhitePixel(display, screen));
    std::string error;
    EXPECT_FALSE(capture_window_png(display, unmapped, path, error));
    EXPECT_EQ(error, "XGetImage failed");

    const Window black = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 50, 40,
                                             0, 0, BlackPixel(display, screen));
    XSelectInput(display, black, StructureNotifyMask);
    XMapWindow(display, black);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    EXPECT_FALSE(capture_window_png(display, black, path, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(exists(path));
    XCloseDisplay(display);
}

// The capture keeps every pixel: a window of odd width (so rows end in
// the short tail of the conversion) filled with bands of distinct colours
// reads back as the server holds them.
TEST(CaptureX, ReadsBackEveryPixelOfAnOddWidthWindow) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    Display* display = server.display();
    const int screen = DefaultScreen(display);
    constexpr int width = 203, height = 37;
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width,
                                              height, 0, 0, WhitePixel(display, screen));
    XStoreName(display, window, "capture-pattern");
    XMapWindow(display, window);
    ASSERT_EQ(server.wait_for_window("capture-pattern"), window);

    GC gc = DefaultGC(display, screen);
    for (int x = 0; x < width; ++x) {
        // 0xRRGGBB with all three channels varying along the row.
        const unsigned long rgb = (static_cast<unsigned long>(x) << 16) |
                                  (static_cast<unsigned long>(255 - x) << 8) |
                                  static_cast<unsigned long>((x * 7) & 0xFF);
        XSetForeground(display, gc, rgb);
        XDrawLine(display, window, gc, x, 0, x, height - 1);
    }
    XSync(display, False);

    std::vector<std::uint8_t> rgb;
    bool black = true;
    ASSERT_TRUE(grab_window_rgb(display, window, width, height, rgb, black));
    EXPECT_FALSE(black);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width * height * 3));
    for (int y : {0, height / 2, height - 1}) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            ASSERT_EQ(p[0], x) << "x " << x << " y " << y;
            ASSERT_EQ(p[1], 255 - x) << "x " << x << " y " << y;
            ASSERT_EQ(p[2], (x * 7) & 0xFF) << "x " << x << " y " << y;
        }
    }
}

}  // namespace
