// SPDX-License-Identifier: MIT
// The chosen theme reaches the X server as the window background: read
// back from a spot of the window nothing is drawn on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness/xharness.h"

namespace {

const char* const tiny_slabinfo =
    "slabinfo - version: 2.1\n"
    "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab> : "
    "tunables <limit> <batchcount> <sharedfactor> : slabdata <active_slabs> <num_slabs> "
    "<sharedavail>\n"
    "kmalloc-64          1000   1024     64   64    1 : tunables    0    0    0 : slabdata "
    "    16     16      0\n";

struct BackgroundCase {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::uint32_t rgb;
};

void expect_background(const BackgroundCase& c) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " env " + ::testing::PrintToString(c.env));
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    xh::LaunchOptions launch;
    launch.args = c.args;
    launch.env = c.env;
    launch.display = server.name();
    // The first sample marks the end of start-up; a fixture keeps it
    // independent of the host's slab caches where we may mount one.
    std::string first_sample = "ravelmon: /proc/slabinfo is not available";
    if (xh::fixture_refused().empty()) {
        launch.slabinfo_fixture = dir.write("slabinfo", tiny_slabinfo);
        first_sample = "total slab:";
    }
    xh::AppProcess app(launch);
    const Window window = server.wait_for_window("ravelmon - panecraft");
    ASSERT_NE(window, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_stdout(first_sample)) << app.out() << app.err();
    ASSERT_TRUE(xh::sync_with_program(server.display(), window));

    EXPECT_EQ(xh::window_pixel(server.display(), window, 5, 5), c.rgb);
    EXPECT_EQ(xh::window_pixel(server.display(), window, 950, 670), c.rgb);

    xh::send_wm_delete(server.display(), window);
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
}

TEST(ThemeX, WindowBackgroundComesFromTheThemeOrIsWhite) {
    const BackgroundCase cases[] = {
        {{"--theme", "nord"}, {}, 0x2e3440},
        {{}, {}, 0xffffff},
        {{}, {{"BRAMBLE_THEME", "gruvbox-dark"}}, 0x282828},
        {{"--theme=dracula"}, {{"BRAMBLE_THEME", "nord"}}, 0x282a36},
    };
    for (const BackgroundCase& c : cases) expect_background(c);
}

}  // namespace
