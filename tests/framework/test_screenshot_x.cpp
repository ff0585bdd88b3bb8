// SPDX-License-Identifier: MIT
// The program's --screenshot on a private Xvfb (the file, its failures,
// a stop before it), and the capture in-process against our own windows
// at several depths and visuals.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/screenshot.h"
#include "framework/theme.h"
#include "harness/xharness.h"

namespace {

const char* const title = "ravelmon - panecraft";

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

TEST(ScreenshotX, WritesDecodablePngOfTheWindowAndSaysSo) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("shots/new/window.png");  // directories made on the way
    xh::AppProcess app(xh::launch_on(server, {"--screenshot", path, "--geometry", "320x200"}));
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

// Another client's window over ours while the screenshot is taken.
struct CoveredShot {
    xh::Xvfb server;
    xh::TempDir dir;
    std::string path = dir.file("covered.png");
    std::unique_ptr<xh::AppProcess> app;
    Window window = 0;

    explicit CoveredShot(std::vector<std::pair<std::string, std::string>> env) {
        xh::LaunchOptions options =
            xh::launch_on(server, {"--theme", "nord", "--screenshot", path});
        options.unprivileged = true;      // no timed sample repaints behind the test's back
        chmod(dir.path().c_str(), 0777);  // where that user writes the picture
        options.env = std::move(env);
        app = std::make_unique<xh::AppProcess>(options);
        window = server.wait_for_window(title);
    }

    // The window's pixels as the server holds them, rows top to bottom.
    std::vector<std::uint8_t> shown() {
        std::vector<std::uint8_t> rgb;
        bool black = true;
        XSync(server.display(), False);
        grab_window_rgb(server.display(), window, 960, 680, rgb, black);
        return rgb;
    }

    // The window holds the finished frame once the program has answered
    // a sync (the start-up repaint comes before the event loop), and its
    // retained copy is trusted after a second one (the server's answer to
    // the copy is handled before it). Not the bare background either.
    bool drawn() {
        Display* d = server.display();
        if (!xh::sync_with_program(d, window) || !xh::sync_with_program(d, window)) return false;
        const std::vector<std::uint8_t> now = shown();
        return !now.empty() && now[3 * (560 * 960 + 300)] != now[3 * (650 * 960 + 400)];
    }

    // An Expose the retained frame serves shows that the frame holds the
    // finished window: a spot no repaint draws, blackened by us, comes
    // back. Nothing is repainted, so the frame stays as it is.
    bool frame_serves_expose() {
        Display* d = server.display();
        const std::uint32_t background = xh::window_pixel(d, window, 400, 650);
        GC gc = DefaultGC(d, DefaultScreen(d));
        XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
        XFillRectangle(d, window, gc, 390, 640, 20, 20);
        XEvent e{};
        e.xexpose.type = Expose;
        e.xexpose.window = window;
        e.xexpose.width = 960;
        e.xexpose.height = 680;
        XSendEvent(d, window, False, ExposureMask, &e);
        return xh::sync_with_program(d, window) &&
               xh::window_pixel(d, window, 400, 650) == background;
    }

    // Standard error without the line on /proc/slabinfo, which the
    // program cannot read here.
    std::string screenshot_lines() { return xh::without_slabinfo_reason(app->err()); }

    // Maps a red window of another client over (x, y, width, height) of ours.
    void cover(int x, int y, int width, int height) {
        Display* d = server.display();
        XWindowAttributes where;
        XGetWindowAttributes(d, window, &where);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xFF0000;
        const Window w =
            XCreateWindow(d, DefaultRootWindow(d), where.x + 1 + x, where.y + 1 + y,
                          unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, w);
        XSync(d, False);
    }
};

// The photograph shows the program's own window whatever covers it: the
// retained frame holds exactly what the window showed before the cover.
TEST(ScreenshotX, CoveredWindowIsPhotographedFromTheRetainedFrame) {
    XH_REQUIRE_UNPRIVILEGED();
    CoveredShot shot(std::vector<std::pair<std::string, std::string>>{});
    ASSERT_NE(shot.window, 0u);
    ASSERT_TRUE(shot.drawn());
    ASSERT_TRUE(shot.frame_serves_expose());
    const std::vector<std::uint8_t> truth = shot.shown();
    shot.cover(-1, -1, 962, 682);
    ASSERT_EQ(shot.app->err().find("screenshot"), std::string::npos) << "taken before the cover";
    ASSERT_NE(shot.shown(), truth) << "not covered";
    EXPECT_EQ(shot.app->wait_exit(), 0);
    EXPECT_EQ(shot.screenshot_lines(), "screenshot written to " + shot.path + "\n");
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_png(shot.path, width, height, rgb));
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 680);
    EXPECT_TRUE(rgb == truth) << "the picture is not the window's own";
}

// With a screenshot to take the program draws into its frame in every
// render mode, the immediate one too: the photograph of a covered window
// is the program's own.
TEST(ScreenshotX, CoveredWindowIsPhotographedInEveryRenderMode) {
    XH_REQUIRE_UNPRIVILEGED();
    for (const char* mode : {"immediate", "dirty"}) {
        SCOPED_TRACE(mode);
        CoveredShot shot(
            std::vector<std::pair<std::string, std::string>>{{"BRAMBLE_RENDER_MODE", mode}});
        ASSERT_NE(shot.window, 0u);
        ASSERT_TRUE(shot.drawn());
        const std::vector<std::uint8_t> truth = shot.shown();
        shot.cover(300, 40, 200, 20);  // over the status line only
        ASSERT_EQ(shot.app->err().find("screenshot"), std::string::npos) << "taken before the cover";
        ASSERT_NE(shot.shown(), truth) << "not covered";
        EXPECT_EQ(shot.app->wait_exit(), 0);
        EXPECT_EQ(shot.screenshot_lines(), "screenshot written to " + shot.path + "\n");
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        ASSERT_TRUE(decode_png(shot.path, width, height, rgb));
        EXPECT_TRUE(rgb == truth) << "the picture is not the window's own";
    }
}

// However far the window lies past the screen's edges, the photograph is
// the whole of the program's own picture, read from its frame.
TEST(ScreenshotX, AWindowPastTheScreensEdgeIsPhotographedWhole) {
    XH_REQUIRE_UNPRIVILEGED();
    for (const char* mode : {"immediate", "retained"}) {
        SCOPED_TRACE(mode);
        CoveredShot shot(
            std::vector<std::pair<std::string, std::string>>{{"BRAMBLE_RENDER_MODE", mode}});
        ASSERT_NE(shot.window, 0u);
        ASSERT_TRUE(shot.drawn());
        const std::vector<std::uint8_t> truth = shot.shown();
        Display* d = shot.server.display();
        XMoveWindow(d, shot.window, 1280 - 200, 1024 - 100);  // all but a corner off the screen
        XSync(d, False);
        ASSERT_TRUE(xh::sync_with_program(d, shot.window));
        ASSERT_EQ(shot.app->err().find("screenshot"), std::string::npos) << "taken before the move";
        EXPECT_EQ(shot.app->wait_exit(), 0);
        EXPECT_EQ(shot.screenshot_lines(), "screenshot written to " + shot.path + "\n");
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        ASSERT_TRUE(decode_png(shot.path, width, height, rgb));
        EXPECT_EQ(width, 960);
        EXPECT_EQ(height, 680);
        EXPECT_TRUE(rgb == truth) << "the picture is not the window's own";
    }
}

TEST(ScreenshotX, QuietPrintsNothingAndDefaultSizeIsExact) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("quiet.png");
    xh::AppProcess app(xh::launch_on(server, {"--quiet", "--screenshot", path}));
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(xh::without_slabinfo_reason(app.err()), "");
    EXPECT_EQ(xh::read_file(path).size(), 1959293u);  // 960x680
}

// A full device is a failure, not "screenshot written", and the device
// is left as it was.
TEST(ScreenshotX, FullDeviceFailsWithStatusOne) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::AppProcess app(xh::launch_on(server, {"--screenshot", "/dev/full"}));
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
    xh::AppProcess app(xh::launch_on(server, {"--screenshot", path}));
    EXPECT_EQ(app.wait_exit(), 1);
    EXPECT_EQ(xh::without_slabinfo_reason(app.err()),
              "error: cannot write screenshot " + path + "\n");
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
            xh::AppProcess app(xh::launch_on(server, {"--screenshot", path}));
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
    XH_REQUIRE_UNPRIVILEGED();
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.write("shot.png", "the old picture");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);  // one may enter, not add
    xh::LaunchOptions options = xh::launch_on(server, {"--quiet", "--screenshot", path});
    options.unprivileged = true;
    xh::AppProcess app(options);
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
    chmod(dir.path().c_str(), 0755);  // so that an ordinary user's TempDir goes
    EXPECT_EQ(xh::read_file(path).size(), 1959293u);
}

TEST(ScreenshotX, StopBeforeTheScreenshotWritesNoFile) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("never.png");
    xh::AppProcess app(xh::launch_on(server, {"--screenshot", path}));
    ASSERT_NE(server.wait_for_window(title), 0u);  // handlers are in place before the map
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(xh::path_exists(path));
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

    const Window unmapped = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 50, 40,
                                                0, 0, WhitePixel(display, screen));
    std::string error;
    EXPECT_FALSE(capture_window_png(display, unmapped, path, error));
    EXPECT_EQ(error, "XGetImage failed");

    const Window black = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 50, 40, 0,
                                             0, BlackPixel(display, screen));
    XSelectInput(display, black, StructureNotifyMask);
    XMapWindow(display, black);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    EXPECT_FALSE(capture_window_png(display, black, path, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(xh::path_exists(path));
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

Window map_window(xh::Xvfb& server, Visual* visual, int depth, Colormap colormap, int width,
                  int height, const char* name) {
    Display* d = server.display();
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    const Window window =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, depth, InputOutput, visual,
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
        EXPECT_EQ(png_rgb(rgb, width, static_cast<int>(i) * 3 + 1, 5),
                  shown_rgb(d, colormap, pixels[i]))
            << "pixel value 0x" << std::hex << pixels[i];
    }
}

// 16-bit TrueColor and 8-bit PseudoColor screens: colours allocated as
// the program allocates them, white among them, and on 16 bits every
// level of every channel.
TEST(CaptureX, SixteenAndEightBitScreensKeepTheirColours) {
    const std::vector<std::array<int, 3>> colours = {
        {255, 255, 255}, {0, 0, 0},      {255, 0, 0},     {0, 255, 0},
        {0, 0, 255},     {255, 255, 0},  {128, 128, 128}, {13, 17, 23},
        {200, 100, 50},  {88, 166, 255}, {230, 237, 243}};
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
        const Window window = map_window(server, visual, depth, colormap,
                                         3 * static_cast<int>(pixels.size()), 10, "capture-depth");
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
    const Window window =
        map_window(server, info.visual, 24, colormap, 3 * 40, 10, "capture-direct");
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
            xh::AppProcess app(xh::launch_on(server, args));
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
