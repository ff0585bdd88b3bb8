// SPDX-License-Identifier: MIT
// The real ravelmon binary's window as a window manager sees it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <climits>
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

}  // namespace
