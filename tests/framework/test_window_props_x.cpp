// SPDX-License-Identifier: MIT
// The real ravelmon binary's window as a window manager sees it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "harness/xharness.h"

namespace {

const char* const title = "ravelmon - panecraft";

// One property as raw bytes with its type and format; empty when absent.
struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

Property read_property(Display* display, Window window, const char* name) {
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, AnyPropertyType, &p.type,
                           &p.format, &p.items, &after, &data) != Success) {
        return p;
    }
    if (data != nullptr) {
        // Format 32 items are longs on the client side.
        const std::size_t size =
            p.format == 32 ? p.items * sizeof(long) : p.items * static_cast<unsigned>(p.format / 8);
        p.bytes.assign(data, data + size);
        XFree(data);
    }
    return p;
}

// The installed bitmap of the icon at one size, as _NET_WM_ICON holds it:
// ARGB, alpha in the high byte.
std::vector<unsigned long> installed_icon(int size) {
    const std::string path = std::string(RAVELMON_ICON_DIR) + "/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/ravelmon.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_ARGB;
    std::vector<unsigned char> argb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr)) return {};
    std::vector<unsigned long> pixels;
    for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
        pixels.push_back((static_cast<unsigned long>(argb[i]) << 24) | (argb[i + 1] << 16) |
                         (argb[i + 2] << 8) | argb[i + 3]);
    }
    return pixels;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    long size_flags;    // of USPosition, USSize, PPosition, PSize
    int width, height;  // 0: the screen's size less the border
    bool fullscreen_state;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowProps : public ::testing::TestWithParam<Case> {};

TEST_P(WindowProps, ClassTitleOwnerAndSizeHints) {
    const Case& c = GetParam();
    xh::Xvfb server(1024, 768);
    ASSERT_TRUE(server.ok());
    xh::LaunchOptions options;
    options.display = server.name();
    options.args = c.args;
    xh::AppProcess app(options);
    Display* d = server.display();
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u) << app.err();

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, window, &hint));
    EXPECT_STREQ(hint.res_name, "ravelmon");
    EXPECT_STREQ(hint.res_class, "Ravelmon");
    XFree(hint.res_name);
    XFree(hint.res_class);

    const Property net_name = read_property(d, window, "_NET_WM_NAME");
    EXPECT_EQ(net_name.type, XInternAtom(d, "UTF8_STRING", False));
    EXPECT_EQ(net_name.format, 8);
    EXPECT_EQ(std::string(net_name.bytes.begin(), net_name.bytes.end()), title);

    const Property pid = read_property(d, window, "_NET_WM_PID");
    ASSERT_EQ(pid.type, XA_CARDINAL);
    ASSERT_EQ(pid.items, 1u);
    EXPECT_EQ(*reinterpret_cast<const long*>(pid.bytes.data()), static_cast<long>(app.pid()));

    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    XTextProperty machine{};
    ASSERT_TRUE(XGetWMClientMachine(d, window, &machine));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
    XFree(machine.value);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, window, &hints, &supplied));
    EXPECT_EQ(hints.flags & (USPosition | USSize | PPosition | PSize), c.size_flags);
    const int screen = DefaultScreen(d);
    EXPECT_EQ(hints.width, c.width != 0 ? c.width : DisplayWidth(d, screen) - 2);
    EXPECT_EQ(hints.height, c.height != 0 ? c.height : DisplayHeight(d, screen) - 2);
    // The least size --geometry accepts.
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_EQ(hints.min_height, 150);

    XWMHints* wm_hints = XGetWMHints(d, window);
    ASSERT_NE(wm_hints, nullptr);
    EXPECT_EQ(wm_hints->flags & (InputHint | StateHint), InputHint | StateHint);
    EXPECT_TRUE(wm_hints->input);
    EXPECT_EQ(wm_hints->initial_state, NormalState);
    XFree(wm_hints);

    char* icon_name = nullptr;
    ASSERT_TRUE(XGetIconName(d, window, &icon_name));
    EXPECT_STREQ(icon_name, "ravelmon");
    XFree(icon_name);

    // Asked for before the window was mapped, so a window manager sees it
    // at map time; there is none here, so nobody has removed it since.
    const Property state = read_property(d, window, "_NET_WM_STATE");
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    if (c.fullscreen_state) {
        ASSERT_EQ(state.type, XA_ATOM);
        ASSERT_EQ(state.items, 1u);
        EXPECT_EQ(*reinterpret_cast<const long*>(state.bytes.data()),
                  static_cast<long>(fullscreen));
    } else {
        EXPECT_EQ(state.items, 0u);
    }

    // The icon at 16, 32 and 48 pixels: each width, height, then the
    // pixels of the bitmap installed at that size.
    const Property icon = read_property(d, window, "_NET_WM_ICON");
    ASSERT_EQ(icon.type, XA_CARDINAL);
    const auto* items = reinterpret_cast<const unsigned long*>(icon.bytes.data());
    std::size_t at = 0;
    for (const int size : {16, 32, 48}) {
        ASSERT_LE(at + 2, icon.items);
        EXPECT_EQ(items[at], static_cast<unsigned long>(size));
        EXPECT_EQ(items[at + 1], static_cast<unsigned long>(size));
        at += 2;
        const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        ASSERT_LE(at + count, icon.items);
        const std::vector<unsigned long> expected = installed_icon(size);
        ASSERT_EQ(expected.size(), count) << "bitmap " << size;
        // Format 32 items come back in longs, each holding 32 bits.
        std::vector<unsigned long> got(items + at, items + at + count);
        for (unsigned long& v : got) v &= 0xffffffffUL;
        EXPECT_EQ(got, expected) << "icon " << size;
        at += count;
    }
    EXPECT_EQ(at, icon.items);

    // The title the window manager shows is unchanged, and closing works.
    char* wm_name = nullptr;
    ASSERT_TRUE(XFetchName(d, window, &wm_name));
    EXPECT_STREQ(wm_name, title);
    XFree(wm_name);
    xh::send_wm_delete(d, window);
    EXPECT_EQ(app.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, WindowProps,
    ::testing::Values(
        Case{"Default", {}, PPosition | PSize, 960, 680, false},
        // The user chose the size, not the place.
        Case{"GeometryGiven", {"--geometry", "800x600"}, PPosition | USSize, 800, 600, false},
        Case{"Fullscreen", {"--fullscreen"}, USPosition | USSize, 0, 0, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Stands in for a window manager that makes windows full screen, as far
// as a program can see one before its window is mapped: the root names a
// check window that names itself, and lists _NET_WM_STATE_FULLSCREEN
// among what it supports. With `gone`, the check window no longer exists,
// as after a manager has ended.
void announce_manager(Display* d, bool gone) {
    const Window root = DefaultRootWindow(d);
    const Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom check_atom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const long check_id = static_cast<long>(check);
    for (const Window w : {root, check}) {
        XChangeProperty(d, w, check_atom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check_id), 1);
    }
    const long supported[] = {static_cast<long>(XInternAtom(d, "_NET_WM_STATE", False)),
                              static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False))};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 2);
    if (gone) XDestroyWindow(d, check);
    XSync(d, False);
}

// Full screen where a manager gives it: the manager makes the window
// cover the screen as it maps it, and leaving full screen gives back the
// size the window was made with, which therefore is the size it has
// without --fullscreen, within the screen. Without a live manager the
// window covers the screen itself, less its border.
TEST(WindowManagerManners, FullScreenLeavesAWindowThatFitsTheScreen) {
    struct Case {
        const char* name;
        bool manager, gone;
        const char* geometry;  // null: none given
        int x, y, width, height;
        long size_flags;
    };
    const Case cases[] = {
        {"manager", true, false, nullptr, 20, 20, 960, 680, PPosition | PSize},
        {"manager, larger geometry", true, false, "2000x1500", 0, 0, 1022, 766, PPosition | USSize},
        {"manager gone", true, true, nullptr, 0, 0, 1022, 766, USPosition | USSize},
        {"no manager", false, false, nullptr, 0, 0, 1022, 766, USPosition | USSize},
    };
    for (const Case& c : cases) {
        xh::Xvfb server(1024, 768);
        ASSERT_TRUE(server.ok());
        Display* d = server.display();
        if (c.manager) announce_manager(d, c.gone);
        std::vector<std::string> args{"--fullscreen"};
        if (c.geometry != nullptr) args.insert(args.end(), {"--geometry", c.geometry});
        xh::AppProcess app(xh::launch_on(server, args));
        const Window window = server.wait_for_window(title);
        ASSERT_NE(window, 0u) << c.name << "\n" << app.err();
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(d, window, &a));
        EXPECT_EQ(a.x, c.x) << c.name;
        EXPECT_EQ(a.y, c.y) << c.name;
        EXPECT_EQ(a.width, c.width) << c.name;
        EXPECT_EQ(a.height, c.height) << c.name;
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(d, window, &hints, &supplied));
        EXPECT_EQ(hints.flags & (USPosition | USSize | PPosition | PSize), c.size_flags) << c.name;
        EXPECT_EQ(hints.width, c.width) << c.name;
        EXPECT_EQ(hints.height, c.height) << c.name;
        // Asked for in every case: a manager acts on it.
        const Property state = read_property(d, window, "_NET_WM_STATE");
        ASSERT_EQ(state.items, 1u) << c.name;
        EXPECT_EQ(*reinterpret_cast<const long*>(state.bytes.data()),
                  static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)))
            << c.name;
        xh::send_wm_delete(d, window);
        EXPECT_EQ(app.wait_exit(), 0) << c.name;
    }
}

// A manager's ping (_NET_WM_PING, listed in WM_PROTOCOLS beside
// WM_DELETE_WINDOW) comes back to the root window as the EWMH asks: the
// same message with its window set to the root. One of another format
// that only reads as a ping is not answered.
TEST(WindowManagerManners, PingIsAnsweredOnTheRoot) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::AppProcess app(xh::launch_on(server, {}));
    Display* d = server.display();
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u) << app.err();
    const Window root = DefaultRootWindow(d);
    const Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);

    Atom* listed = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, window, &listed, &count));
    const std::vector<Atom> protocols(listed, listed + count);
    XFree(listed);
    EXPECT_EQ(protocols, (std::vector<Atom>{XInternAtom(d, "WM_DELETE_WINDOW", False), ping}));

    const auto ping_of_format = [&](int format, long timestamp) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = wm_protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = timestamp;
        e.xclient.data.l[2] = static_cast<long>(window);
        if (format != 32) {
            // The same bytes, sent as shorts.
            e.xclient.format = format;
            const long items[3] = {e.xclient.data.l[0], e.xclient.data.l[1], e.xclient.data.l[2]};
            std::memcpy(e.xclient.data.s, items, sizeof e.xclient.data.s);
        }
        return e;
    };
    for (XEvent e : {ping_of_format(16, 111), ping_of_format(32, 222)}) {
        XSendEvent(d, window, False, NoEventMask, &e);
    }
    // The answers go out before the program answers the sync that follows.
    ASSERT_TRUE(xh::sync_with_program(d, window));
    std::vector<XClientMessageEvent> answers;
    XEvent e;
    while (XCheckTypedEvent(d, ClientMessage, &e)) answers.push_back(e.xclient);
    ASSERT_EQ(answers.size(), 1u);
    const XClientMessageEvent& pong = answers[0];
    EXPECT_TRUE(pong.send_event);
    EXPECT_EQ(pong.window, root);
    EXPECT_EQ(pong.message_type, wm_protocols);
    EXPECT_EQ(pong.format, 32);
    EXPECT_EQ(pong.data.l[0], static_cast<long>(ping));
    EXPECT_EQ(pong.data.l[1], 222);
    EXPECT_EQ(pong.data.l[2], static_cast<long>(window));

    xh::send_wm_delete(d, window);
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
