// The CSV log, the screenshot and the stop signals through the real
// binary on a private Xvfb, plus the capture's failure paths in-process.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/screenshot.h"
#include "framework/theme.h"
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

// In a directory that takes no new files from us, a picture we may write
// is still written over in place, as a plain overwrite always did.
TEST(ScreenshotX, WritableFileInALockedDirectoryIsWrittenInPlace) {
    XH_REQUIRE_ROOT();
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.write("shot.png", "the old picture");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody may enter, not add
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    xh::LaunchOptions options = launch(server, {"--quiet", "--screenshot", path});
    options.unprivileged = true;
    xh::AppProcess app(options);
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
    EXPECT_EQ(xh::read_file(path).size(), 1959293u);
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

// With standard output a pipe whose reader has gone (`ravelmon | head -1`
// once head has left), each report is a failed write and nothing more:
// the window goes on and so does the log, which ends with its shutdown row.
TEST(LoggingX, StdoutReaderGoneOnlyFailsTheWrites) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("piped.csv");
    xh::LaunchOptions options = launch(server, {"--logging", path, "--interval", "0.1"});
    options.stdout_reader_gone = true;
    xh::AppProcess app(options);
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    // Rows go on being written; the start-up report, written before the
    // close below is handled, did not end the program.
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 3;
    })) << xh::read_file(path);
    xh::send_wm_delete(server.display(), window);
    EXPECT_EQ(app.wait_exit(), 0);
    const std::vector<std::string> events = events_of(xh::read_file(path));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "shutdown");
}

// At both ends of --interval the thread sleeps between rows: an infinite
// or huge interval means no row after the first, a vanishing one at most
// a row per millisecond of its clock. The runs share one server; a busy
// loop would take a core each (it used to take 3.2 s of CPU in 3 s).
TEST(LoggingX, ExtremeIntervalsSleepBetweenRows) {
    struct Case {
        const char* interval;
        bool huge;
    };
    const Case cases[] = {{"inf", true}, {"1e300", true}, {"4.9e-324", false}, {"1e-9", false}};
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point launched = Clock::now();
    std::vector<std::unique_ptr<xh::AppProcess>> apps;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(dir.file(std::string("interval-") + c.interval + ".csv"));
        apps.push_back(std::make_unique<xh::AppProcess>(
            launch(server, {"--logging", paths.back(), "--interval", c.interval})));
    }
    std::vector<double> cpu_before;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        ASSERT_TRUE(wait_for_file(paths[i], [](const std::string& csv) {
            return !events_of(csv).empty();
        })) << cases[i].interval;
        cpu_before.push_back(apps[i]->cpu_seconds());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the span measured
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const double cpu = apps[i]->cpu_seconds() - cpu_before[i];
        EXPECT_LT(cpu, 0.5) << "--interval " << cases[i].interval << ": CPU seconds in 2 s";
    }
    for (const auto& app : apps) app->send_signal(SIGTERM);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(apps[i]->wait_exit(), 0) << cases[i].interval;
    }
    // Every row was written within this time since the launch.
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
    for (std::size_t i = 0; i < apps.size(); ++i) {
        std::vector<std::string> events = events_of(xh::read_file(paths[i]));
        ASSERT_FALSE(events.empty()) << cases[i].interval;
        EXPECT_EQ(events.back(), "shutdown") << cases[i].interval;
        events.pop_back();
        if (cases[i].huge) {
            EXPECT_EQ(events, std::vector<std::string>{"sample"}) << cases[i].interval;
        } else {
            EXPECT_GE(events.size(), 2u) << cases[i].interval;
            EXPECT_LE(static_cast<double>(events.size()), elapsed_ms + 1) << cases[i].interval;
        }
    }
}

// When the sampler thread cannot be created (the user's process limit is
// reached), nothing would write the rows, take the screenshot or act on a
// stop signal: the program says so once and ends with status 1.
TEST(LoggingX, SamplerThreadThatCannotStartEndsWithStatusOne) {
    XH_REQUIRE_ROOT();
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // for the limited user
    const std::string csv = dir.file("limited.csv");
    const std::string png = dir.file("limited.png");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--screenshot", png}, {"--logging", csv}}) {
        xh::LaunchOptions options = launch(server, args);
        options.unprivileged = true;
        options.max_processes = 1;
        // In a sanitizer build the leak check at exit needs a thread of
        // its own, which the limit forbids.
        options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        const xh::RunResult result = xh::run_to_exit(options);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.err.rfind("error: cannot start the sampler thread: ", 0), 0u)
            << args[0] << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(exists(png));
    // The log was opened before the thread was due to start; it is closed
    // as on any other end.
    EXPECT_EQ(events_of(xh::read_file(csv)), std::vector<std::string>{"shutdown"});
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

// What the screen shows for a pixel value: its colormap entry, each
// 16-bit channel rounded to 8 bits.
std::array<int, 3> shown_rgb(Display* display, Colormap colormap, unsigned long pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(display, colormap, &c);
    auto to8 = [](unsigned short v) { return (v * 255 + 32767) / 65535; };
    return {to8(c.red), to8(c.green), to8(c.blue)};
}

std::array<int, 3> png_rgb(const std::vector<std::uint8_t>& rgb, int width, int x, int y) {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

Window map_window(xh::Xvfb& server, Visual* visual, int depth, Colormap colormap,
                  int width, int height, const char* name) {
    Display* d = server.display();
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, depth,
                                        InputOutput, visual,
                                        CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    XStoreName(d, window, name);
    XMapWindow(d, window);
    return server.wait_for_window(name) == window ? window : 0;
}

// Vertical bands of the given pixel values, three columns each, written
// to a PNG by the capture and decoded again: every band has the colour
// its pixel value shows on the screen.
void expect_bands_as_shown(xh::Xvfb& server, Window window, Colormap colormap,
                           const std::vector<unsigned long>& pixels) {
    Display* d = server.display();
    GC gc = XCreateGC(d, window, 0, nullptr);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        XSetForeground(d, gc, pixels[i]);
        XFillRectangle(d, window, gc, static_cast<int>(i) * 3, 0, 3, 10);
    }
    XFreeGC(d, gc);
    XSync(d, False);
    xh::TempDir dir;
    const std::string path = dir.file("bands.png");
    std::string error;
    ASSERT_TRUE(capture_window_png(d, window, path, error)) << error;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_png(path, width, height, rgb));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(png_rgb(rgb, width, static_cast<int>(i) * 3 + 1, 5), shown_rgb(d, colormap, pixels[i]))
            << "pixel value 0x" << std::hex << pixels[i];
    }
}

// 16-bit TrueColor and 8-bit PseudoColor screens: colours allocated as
// the program allocates them, white among them, and on 16 bits every
// level of every channel.
TEST(CaptureX, SixteenAndEightBitScreensKeepTheirColours) {
    const std::vector<std::array<int, 3>> colours = {
        {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
        {128, 128, 128}, {13, 17, 23}, {200, 100, 50}, {88, 166, 255}, {230, 237, 243}};
    for (const int depth : {16, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        xh::Xvfb server(640, 480, depth);
        ASSERT_TRUE(server.ok());
        Display* d = server.display();
        const int screen = DefaultScreen(d);
        Visual* visual = DefaultVisual(d, screen);
        ASSERT_EQ(visual->c_class, depth == 16 ? TrueColor : PseudoColor);
        const Colormap colormap = DefaultColormap(d, screen);
        std::vector<unsigned long> pixels;
        for (const auto& [r, g, b] : colours) {
            XColor c{};
            c.red = static_cast<unsigned short>(r * 257);
            c.green = static_cast<unsigned short>(g * 257);
            c.blue = static_cast<unsigned short>(b * 257);
            ASSERT_NE(XAllocColor(d, colormap, &c), 0);
            pixels.push_back(c.pixel);
        }
        if (depth == 16) {
            for (unsigned long v = 0; v < 64; ++v) {
                pixels.push_back(((v >> 1) << 11) | (v << 5) | (31 - (v >> 1)));
            }
        }
        const Window window = map_window(server, visual, depth, colormap, 3 * static_cast<int>(pixels.size()), 10, "capture-depth");
        ASSERT_NE(window, 0u);
        expect_bands_as_shown(server, window, colormap, pixels);
        EXPECT_EQ(shown_rgb(d, colormap, pixels[0]), (std::array<int, 3>{255, 255, 255}));
    }
}

// A DirectColor window: each field of the pixel indexes its channel of
// the colormap, here ramps that are not the identity.
TEST(CaptureX, DirectColorGoesThroughItsColormap) {
    xh::Xvfb server(320, 240, 24);
    ASSERT_TRUE(server.ok());
    Display* d = server.display();
    XVisualInfo info{};
    if (XMatchVisualInfo(d, DefaultScreen(d), 24, DirectColor, &info) == 0) {
        GTEST_SKIP() << "no 24-bit DirectColor visual on this server";
    }
    const Colormap colormap = XCreateColormap(d, DefaultRootWindow(d), info.visual, AllocAll);
    std::vector<XColor> ramp(static_cast<std::size_t>(info.colormap_size));
    for (std::size_t v = 0; v < ramp.size(); ++v) {
        const unsigned long i = v * 255 / (ramp.size() - 1);
        ramp[v].pixel = (i << 16) | (i << 8) | i;
        ramp[v].red = static_cast<unsigned short>((255 - i) * 257);
        ramp[v].green = static_cast<unsigned short>((i * i / 255) * 257);
        ramp[v].blue = static_cast<unsigned short>(((i + 100) % 256) * 257);
        ramp[v].flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(d, colormap, ramp.data(), static_cast<int>(ramp.size()));
    const Window window = map_window(server, info.visual, 24, colormap, 3 * 40, 10, "capture-direct");
    ASSERT_NE(window, 0u);
    std::vector<unsigned long> pixels;
    for (unsigned long k = 0; k < 40; ++k) {
        pixels.push_back(((k * 6) << 16) | ((255 - k * 5) << 8) | ((k * 37) & 0xFF));
    }
    expect_bands_as_shown(server, window, colormap, pixels);
}

// The program's own screenshot on 16- and 8-bit screens: the window's
// background comes out as the screen shows it, white or the theme's.
TEST(ScreenshotX, BackgroundOnSixteenAndEightBitScreens) {
    for (const int depth : {16, 8}) {
        for (const char* theme : {"", "github-dark"}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " theme '" + theme + "'");
            xh::Xvfb server(1280, 1024, depth);
            ASSERT_TRUE(server.ok());
            xh::TempDir dir;
            const std::string path = dir.file("shot.png");
            std::vector<std::string> args = {"--quiet", "--screenshot", path};
            if (*theme != '\0') args.insert(args.end(), {"--theme", theme});
            xh::AppProcess app(launch(server, args));
            ASSERT_EQ(app.wait_exit(), 0) << app.err();
            int width = 0, height = 0;
            std::vector<std::uint8_t> rgb;
            ASSERT_TRUE(decode_png(path, width, height, rgb));
            std::array<int, 3> expected{255, 255, 255};
            if (*theme != '\0') {
                Display* d = server.display();
                const ThemeColor c = find_theme(theme)->colors[slot_background];
                XColor color{};
                color.red = static_cast<unsigned short>(c.red * 257);
                color.green = static_cast<unsigned short>(c.green * 257);
                color.blue = static_cast<unsigned short>(c.blue * 257);
                const Colormap colormap = DefaultColormap(d, DefaultScreen(d));
                ASSERT_NE(XAllocColor(d, colormap, &color), 0);
                expected = shown_rgb(d, colormap, color.pixel);
            }
            EXPECT_EQ(png_rgb(rgb, width, 5, 5), expected);
            EXPECT_EQ(png_rgb(rgb, width, width - 5, 5), expected);
        }
    }
}

}  // namespace
