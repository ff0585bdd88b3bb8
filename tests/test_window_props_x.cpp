// The real ravelmon binary's window as a window manager sees it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "harness/xharness.h"

namespace {

// Each case starts a private X server and the program with its own arguments, finds the window by
// its title, and reads back the properties a window manager would use. Identity comes first
// (class, UTF-8 name, process id, host), then the size hints, which are the only expectations that
// vary by case. Closing the window comes last, because every earlier check needs it to exist.
const char* const title = "ravelmon - panecraft";

// One property as raw bytes with its type and format; empty when absent.
struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

// Accepts any type, so a property stored under the wrong type still comes back and fails the
// caller's type check. The length 1024 counts 32-bit units, so at most 4096 bytes are read and a
// longer value is cut.
Property read_property(Display* display, Window window, const char* name) {
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &p.type,
                           &p.format, &p.items, &after, &data) != Success) {
        return p;
    }
    if (data != nullptr) {
        // Format 32 items are longs on the client side.
        const std::size_t size = p.format == 32 ? p.items * sizeof(long)
                                                : p.items * static_cast<unsigned>(p.format / 8);
        // With 8-byte longs, one format 32 item takes 8 bytes here, though it is 4 on the wire.
        p.bytes.assign(data, data + size);
        XFree(data);
    }
    return p;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool user_specified;
    int width, height;  // 0: the screen's size less the border
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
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
    // Fatal, because the next line dereferences the bytes as a long.
    ASSERT_EQ(pid.items, 1u);
    EXPECT_EQ(*reinterpret_cast<const long*>(pid.bytes.data()), static_cast<long>(app.pid()));

    char host[HOST_NAME_MAX + 1] = {};
    // Holding back the last byte keeps the name zero-terminated even if it is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    XTextProperty machine{};
    ASSERT_TRUE(XGetWMClientMachine(d, window, &machine));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
    XFree(machine.value);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, window, &hints, &supplied));
    const long user = USPosition | USSize;
    // Masking to these four flags makes equality also reject extras: a default start must set
    // PSize alone, without PPosition.
    EXPECT_EQ(hints.flags & (user | PPosition | PSize), c.user_specified ? user : PSize);
    const int screen = DefaultScreen(d);
    // On the 1024x768 screen a zero expects 1022 here and 766 below.
    EXPECT_EQ(hints.width, c.width != 0 ? c.width : DisplayWidth(d, screen) - 2);
    EXPECT_EQ(hints.height, c.height != 0 ? c.height : DisplayHeight(d, screen) - 2);

    // The title the window manager shows is unchanged, and closing works.
    char* wm_name = nullptr;
    ASSERT_TRUE(XFetchName(d, window, &wm_name));
    EXPECT_STREQ(wm_name, title);
    XFree(wm_name);
    xh::send_wm_delete(d, window);
    EXPECT_EQ(app.wait_exit(), 0);
}

// The generator puts the case name, not an index, at the end of each test's name, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Geometry, WindowProps,
    ::testing::Values(Case{"Default", {}, false, 960, 680},
                      Case{"GeometryGiven", {"--geometry", "800x600"}, true, 800, 600},
                      Case{"Fullscreen", {"--fullscreen"}, true, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
