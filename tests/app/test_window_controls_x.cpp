// SPDX-License-Identifier: MIT
// The whole program driven like a user drives it: the real binary on a
// private Xvfb, real pointer and key input through XTEST, its standard
// output compared byte for byte and the window read back where the pixels
// say what happened. Every input is followed by a sync with the program,
// so what it caused is on the screen and on standard output at once.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness/xharness.h"

namespace {

const std::string fixture = std::string(RAVELMON_TEST_DATA) + "/main/slabinfo-three.txt";
const char* const title = "ravelmon - panecraft";

// ---- expected standard output

const std::string header = "CACHE                       OBJECTS    OBJSIZE    BYTES  SHARE\n";
const std::string fx_inode =
    "inode_cache                   80000       1024    80000K  " + std::string(40, '#') + "\n";
const std::string fx_dentry =
    "dentry                       120000        192    22500K  ###########\n";
const std::string fx_kmalloc = "kmalloc-64                     2000         64      125K  \n";
const std::string fx_total = "total slab: 100.2 MiB across 3 caches\n";
const std::string fixture_table = header + fx_inode + fx_dentry + fx_kmalloc + fx_total;

const std::string mock_inode =
    "inode_cache                   80000       1024    80000K  " + std::string(40, '#') + "\n";
const std::string mock_radix =
    "radix_tree_node               50000        576    28125K  ##############\n";
const std::string mock_dentry =
    "dentry                       120000        192    22500K  ###########\n";
const std::string mock_ext4 =
    "ext4_inode_cache              15000       1184    17343K  ########\n";
const std::string mock_kmalloc =
    "kmalloc-512                   20000        512    10000K  #####\n";
const std::string mock_total = "total slab: 157.2 MiB across 6 caches\n";
const std::string mock_three = header + mock_inode + mock_radix + mock_dentry + mock_total;
const std::string mock_five =
    header + mock_inode + mock_radix + mock_dentry + mock_ext4 + mock_kmalloc + mock_total;

const std::string example_ok = "example: ok (8 samples, synthetic slab sequence)\n";

// ---- the layout, as the user sees it

struct Box {
    int x, y, width, height;
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};
constexpr Box status_line{20, 40, 920, 26};
constexpr Box graph_box{20, 100, 920, 190};
constexpr Box list_box{20, 300, 920, 230};
constexpr Box top_entry{70, 545, 60, 34};
constexpr Box min_kb_entry{205, 545, 60, 34};
constexpr Box refresh_button{280, 545, 100, 34};
constexpr Box stop_button{390, 545, 80, 34};
constexpr Box example_button{480, 545, 180, 34};
constexpr Box selftest_button{670, 545, 165, 34};

// Unthemed colours.
constexpr std::uint32_t text_color = 0x141414;       // "default" style text
constexpr std::uint32_t selection_color = 0xB4CDF0;  // list selection
constexpr std::uint32_t button_face = 0xE1E1E1;      // "default" fill
constexpr std::uint32_t pressed_face = 0x787878;     // "default" active fill
// Report rows of the list: the band of row k starts at 322 + 18k, the BAR
// cell's text at x 537.
constexpr int list_row_y(int k) { return 322 + 18 * k; }
constexpr int bar_x = 537;

// ---- running the program

struct Running {
    xh::Xvfb server;
    xh::AppProcess app;
    Window window = 0;
    Display* d = nullptr;

    explicit Running(xh::LaunchOptions options) : app((options.display = server.name(), options)) {
        window = server.wait_for_window(title);
        d = server.display();
    }

    // The program has handled and drawn everything sent before.
    void sync() { EXPECT_TRUE(xh::sync_with_program(d, window)) << "no answer to a sync"; }
    void move(int x, int y) {
        xh::move_pointer(d, window, x, y);
        sync();
    }
    void press(int button = 1) {
        xh::press_button(d, button);
        sync();
    }
    void release(int button = 1) {
        xh::release_button(d, button);
        sync();
    }
    void click(int x, int y, int button = 1) {
        xh::click(d, window, x, y, button);
        sync();
    }
    void click(const Box& b) { click(b.cx(), b.cy()); }
    void key(const std::string& name) {
        xh::press_key(d, name);
        sync();
    }
    void type(const std::string& text) {
        xh::type_text(d, text);
        sync();
    }

    // What stdout gained since `mark` (a size of out() taken earlier).
    std::string since(std::size_t mark) { return app.out().substr(mark); }

    int close() {
        xh::send_wm_delete(d, window);
        return app.wait_exit();
    }
};

std::unique_ptr<Running> start_with_fixture() {
    xh::LaunchOptions options;
    options.slabinfo_fixture = fixture;
    auto run = std::make_unique<Running>(options);
    if (run->window != 0) run->app.wait_for_stdout("total slab:");
    return run;
}

// No read access: no timed sample ever repaints behind the test's back.
std::unique_ptr<Running> start_without_access(
    std::vector<std::pair<std::string, std::string>> env = {}) {
    xh::LaunchOptions options;
    options.unprivileged = true;
    options.env = std::move(env);
    auto run = std::make_unique<Running>(options);
    if (run->window != 0) run->app.wait_for_stdout("not available");
    return run;
}

// The pixels of a box, 0xRRGGBB row by row.
std::vector<std::uint32_t> pixels(Display* d, Window w, const Box& b) {
    XSync(d, False);
    std::vector<std::uint32_t> out;
    XImage* image =
        XGetImage(d, w, b.x, b.y, unsigned(b.width), unsigned(b.height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x)
            out.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return out;
}

// How many pixels of the box have this colour.
int count_color(Display* d, Window w, const Box& b, std::uint32_t rgb) {
    const std::vector<std::uint32_t> p = pixels(d, w, b);
    return int(std::count(p.begin(), p.end(), rgb));
}

// The right end of the ink of one list row's BAR cell; -1 without ink.
int bar_end(Display* d, Window w, int row) {
    const Box band{bar_x, list_row_y(row) + 2, 340, 14};
    const std::vector<std::uint32_t> p = pixels(d, w, band);
    int end = -1;
    for (int y = 0; y < band.height; ++y) {
        for (int x = 0; x < band.width; ++x) {
            if (p[std::size_t(y * band.width + x)] == text_color) end = std::max(end, band.x + x);
        }
    }
    return end;
}

// Reads standard output until what came after `mark` satisfies `done`.
template <class Done>
bool wait_until(Running& run, std::size_t mark, Done done, double timeout_s = 10.0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done(run.since(mark))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        run.app.wait_for_stdout("\x01", 0.05);  // reads what arrives meanwhile
    }
    return true;
}

// The first "---" and the table after it, printed after `mark`.
std::string next_timed_table(Running& run, std::size_t mark) {
    std::string table;
    wait_until(run, mark, [&](const std::string& got) {
        const std::size_t sep = got.find("---\n");
        const std::size_t end = sep == std::string::npos ? sep : got.find(" caches\n", sep);
        if (end == std::string::npos) return false;
        table = got.substr(sep, end + 8 - sep);
        return true;
    });
    return table;
}

// Whether the window shows the text there once the program has drawn
// everything it was sent so far.
bool synced_text(Running& run, int x, int baseline, const std::string& text) {
    run.sync();
    XFontStruct* font = XLoadQueryFont(run.d, "-misc-fixed-medium-r-normal--13-*");
    const bool shown = xh::shows_text(run.d, run.window, font, x, baseline, text, text_color);
    if (font) XFreeFont(run.d, font);
    return shown;
}

// The unthemed labels start 2 pixels in; a 13-pixel font line (ascent 11,
// descent 2, 15 high) is centred in its label.
constexpr int label_x = 22;
constexpr int status_baseline = 40 + (26 - 15) / 2 + 11;
constexpr int top_cache_baseline = 68 + (26 - 15) / 2 + 11;
constexpr int summary_baseline = 600 + (28 - 15) / 2 + 11;

TEST(AppWindow, StartupAndTimedSamplesShowTheirTextLines) {
    XH_REQUIRE_FIXTURE();
    auto run = start_with_fixture();
    ASSERT_NE(run->window, 0u);
    const std::string top = "top: inode_cache - 80000 objects x 1024 B = 80000K (78.0% of total)";
    EXPECT_TRUE(synced_text(*run, label_x, status_baseline,
                            "sample 1 - total slab 100.2 MiB across 3 caches"));
    EXPECT_TRUE(synced_text(*run, label_x, top_cache_baseline, top));
    EXPECT_TRUE(synced_text(*run, label_x, summary_baseline,
                            "live: 1 samples; total min 100.2 MiB max 100.2 MiB"));
    // The next quiet period brings a timed sample.
    ASSERT_TRUE(run->app.wait_for_stdout("---", 6.0));
    EXPECT_TRUE(synced_text(*run, label_x, status_baseline,
                            "sample 2 - total slab 100.2 MiB across 3 caches"));
    EXPECT_TRUE(synced_text(*run, label_x, summary_baseline,
                            "live: 2 samples; total min 100.2 MiB max 100.2 MiB"));
    EXPECT_EQ(run->close(), 0);
}

// Looks until the window shows the text there: for a change that nothing
// else announces (a timed sample that prints nothing). It only reads the
// window: a sync, or any event for the program, would put the next timed
// sample off.
bool text_within(Running& run, int x, int baseline, const std::string& text, double timeout_s) {
    XFontStruct* font = XLoadQueryFont(run.d, "-misc-fixed-medium-r-normal--13-*");
    if (font == nullptr) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    bool shown = false;
    while (!(shown = xh::shows_text(run.d, run.window, font, x, baseline, text, text_color))) {
        if (std::chrono::steady_clock::now() > deadline) break;
        run.app.wait_for_stdout("\x01", 0.1);  // a pause that still reads the output
    }
    XFreeFont(run.d, font);
    return shown;
}

// --no-table: no sample prints its table or a "---", timed ones included;
// the messages and the self-test print as ever.
TEST(AppWindow, NoTableLeavesOnlyTheMessagesOnStandardOutput) {
    XH_REQUIRE_FIXTURE();
    xh::LaunchOptions options;
    options.slabinfo_fixture = fixture;
    options.args = {"--no-table"};
    auto run = std::make_unique<Running>(options);
    ASSERT_NE(run->window, 0u);
    ASSERT_TRUE(text_within(*run, label_x, status_baseline,
                            "sample 2 - total slab 100.2 MiB across 3 caches", 10.0))
        << "no timed sample";
    run->click(stop_button);
    ASSERT_TRUE(run->app.wait_for_stdout("ravelmon: stopped after"));
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok"));
    run->click(selftest_button);
    ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK"));

    const std::string out = run->app.out();
    const std::string stop = "ravelmon: stopped after ";
    ASSERT_EQ(out.rfind(stop, 0), 0u) << "something before the stop line:\n" << out;
    const std::size_t stop_end = out.find('\n') + 1;
    EXPECT_NE(out.substr(0, stop_end).find(" samples; total slab 100.2 MiB across 3 caches"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(stop_end),
              example_ok + "ravelmon --selftest\n" + "parsed 3 caches from /proc/slabinfo\n" +
                  fixture_table + "mock fallback (6 entries):\n" + mock_three + "SELFTEST OK\n");
    EXPECT_EQ(run->close(), 0);
}

// Without read access the window's status line gives the reason and where
// to read about it; standard output keeps its one line
// (MainWindow.UnreadableSlabinfoIsReportedOnceAndSamplingStops).
TEST(AppWindow, WithoutAccessTheStatusLineNamesThePermission) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    EXPECT_TRUE(synced_text(*run, label_x, status_baseline,
                            "no permission to read /proc/slabinfo - see man ravelmon, NOTES"));
    EXPECT_EQ(run->close(), 0);
}

// A sample taken while the window is unmapped: mapped again, the window
// shows that sample, not the picture it had before it was unmapped.
TEST(AppWindow, AWindowMappedAgainShowsTheSampleTakenMeanwhile) {
    XH_REQUIRE_FIXTURE();
    auto run = start_with_fixture();
    ASSERT_NE(run->window, 0u);
    ASSERT_TRUE(synced_text(*run, label_x, status_baseline,
                            "sample 1 - total slab 100.2 MiB across 3 caches"));
    const std::size_t mark = run->app.out().size();
    XUnmapWindow(run->d, run->window);
    XSync(run->d, False);
    ASSERT_FALSE(next_timed_table(*run, mark).empty()) << "no sample while unmapped";
    XMapWindow(run->d, run->window);
    XSync(run->d, False);
    EXPECT_TRUE(synced_text(*run, label_x, status_baseline,
                            "sample 2 - total slab 100.2 MiB across 3 caches"));
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, StopPrintsTheStopLineOnceAndStopAgainDoesNothing) {
    XH_REQUIRE_FIXTURE();
    auto run = start_with_fixture();
    ASSERT_NE(run->window, 0u);
    run->click(stop_button);
    ASSERT_TRUE(run->app.wait_for_stdout("ravelmon: stopped after")) << run->app.out();
    // Samples taken before the click count too; each printed one table.
    std::string out = run->app.out();
    int samples = 0;
    for (std::size_t at = out.find(fx_total); at != std::string::npos;
         at = out.find(fx_total, at + 1))
        ++samples;
    const std::string stop_line = "ravelmon: stopped after " + std::to_string(samples) +
                                  " samples; total slab 100.2 MiB across 3 caches (min 100.2 max "
                                  "100.2 MiB)\n";
    EXPECT_EQ(out.substr(out.size() - stop_line.size()), stop_line);

    // Stop again: nothing. The self-test's first line follows at once.
    const std::size_t mark = run->app.out().size();
    run->click(stop_button);
    run->click(selftest_button);
    ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK"));
    EXPECT_EQ(run->since(mark).rfind("ravelmon --selftest\n", 0), 0u) << run->since(mark);
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, SelftestReadsTheFileOrFallsBackToTheMockTable) {
    XH_REQUIRE_FIXTURE();
    XH_REQUIRE_UNPRIVILEGED();
    {
        auto run = start_with_fixture();
        ASSERT_NE(run->window, 0u);
        const std::size_t mark = run->app.out().size();
        run->click(selftest_button);
        ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK"));
        std::string got = run->since(mark);
        // A timed sample may come first; the self-test is the tail.
        const std::string want = "ravelmon --selftest\nparsed 3 caches from /proc/slabinfo\n" +
                                 fixture_table + "mock fallback (6 entries):\n" + mock_three +
                                 "SELFTEST OK\n";
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(got.substr(got.size() - want.size()), want);
        EXPECT_EQ(run->close(), 0);
    }
    {
        auto run = start_without_access();
        ASSERT_NE(run->window, 0u);
        run->click(selftest_button);
        ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK"));
        EXPECT_EQ(
            run->app.out(),
            "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n"
            "ravelmon --selftest\n/proc/slabinfo unreadable on this host; using mock entries\n" +
                mock_five + "mock fallback (6 entries):\n" + mock_three + "SELFTEST OK\n");
        EXPECT_EQ(run->close(), 0);
    }
}

TEST(AppWindow, ExampleDataPrintsEightTablesAndFillsTheList) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok"));
    const std::string out = run->app.out();
    const std::string first =
        "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n";
    ASSERT_EQ(out.rfind(first, 0), 0u);
    const std::string played = out.substr(first.size());
    // Eight tables, a "---" before each but the first, the ok line last.
    std::size_t at = 0;
    for (int k = 0; k < 8; ++k) {
        if (k > 0) {
            ASSERT_EQ(played.compare(at, 4, "---\n"), 0) << "before table " << k;
            at += 4;
        }
        ASSERT_EQ(played.compare(at, header.size(), header), 0) << "table " << k;
        at = played.find(" caches\n", at) + 8;
    }
    EXPECT_EQ(played.substr(at), example_ok);
    EXPECT_NE(played.find("total slab: 158.8 MiB across 6 caches\n"), std::string::npos);

    // The list's bars: 40, 17, 13, 9, 5 and 1 "#", one advance of the
    // list's font each.
    const int bars[] = {40, 17, 13, 9, 5, 1};
    XFontStruct* font = XLoadQueryFont(run->d, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(font, nullptr);
    const int advance = XTextWidth(font, "#", 1);
    XFreeFont(run->d, font);
    const int one = bar_end(run->d, run->window, 5);
    ASSERT_GT(one, bar_x);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(bar_end(run->d, run->window, k), one + advance * (bars[k] - 1)) << "row " << k;
    EXPECT_EQ(bar_end(run->d, run->window, 6), -1) << "a seventh row";
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, TypedEntryValuesShapeTheNextSample) {
    XH_REQUIRE_FIXTURE();
    auto run = start_with_fixture();
    ASSERT_NE(run->window, 0u);
    // Click at the right end of the field: the caret goes after "15".
    run->click(top_entry.x + top_entry.width - 12, top_entry.cy());
    run->key("BackSpace");
    run->key("BackSpace");
    std::size_t mark = run->app.out().size();
    run->type("2");
    EXPECT_EQ(next_timed_table(*run, mark), "---\n" + header + fx_inode + fx_dentry + fx_total);

    run->click(min_kb_entry.x + min_kb_entry.width - 12, min_kb_entry.cy());
    mark = run->app.out().size();
    run->type("30000");  // "030000"
    EXPECT_EQ(next_timed_table(*run, mark), "---\n" + header + fx_inode + fx_total);
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, ReturnActivatesTheFirstFocusedButton) {
    XH_REQUIRE_FIXTURE();
    auto run = start_with_fixture();
    ASSERT_NE(run->window, 0u);
    run->click(refresh_button);
    run->click(stop_button);
    ASSERT_TRUE(run->app.wait_for_stdout("ravelmon: stopped after"));
    const std::size_t mark = run->app.out().size();
    run->key("Return");  // Refresh comes first: a table without "---"
    EXPECT_EQ(run->since(mark), fixture_table);
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, GraphKeysAndWheelApplyOnlyAfterAClickOnTheGraph) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok"));
    // Rest the pointer on the graph; the crosshair readout follows it.
    run->move(600, 200);
    const Box plot{graph_box.x, graph_box.y, graph_box.width, graph_box.height};
    const std::vector<std::uint32_t> whole = pixels(run->d, run->window, plot);
    const std::vector<std::uint32_t> list_before = pixels(run->d, run->window, list_box);

    run->key("plus");  // the graph has no focus yet: nothing changes
    run->key("Down");  // nor the list
    EXPECT_EQ(pixels(run->d, run->window, plot), whole);
    EXPECT_EQ(pixels(run->d, run->window, list_box), list_before);

    run->click(600, 200);  // focus (and an empty drag)
    run->key("plus");
    EXPECT_NE(pixels(run->d, run->window, plot), whole) << "zoomed in";
    run->key("r");
    EXPECT_EQ(pixels(run->d, run->window, plot), whole) << "back to the whole range";
    run->click(600, 200, 4);  // wheel up: zoom about the pointer
    EXPECT_NE(pixels(run->d, run->window, plot), whole) << "wheel zoom";
    run->key("Home");
    EXPECT_EQ(pixels(run->d, run->window, plot), whole) << "Home resets";
    EXPECT_EQ(run->close(), 0);
}

// Zoomed in, the points next to the view lie outside the plot; the lines
// to them are cut at the plot's edges, and zooming out again leaves no
// trace beside the graph, which no repaint clears.
TEST(AppWindow, ZoomedGraphDrawsItsSeriesInsideThePlotOnly) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok"));
    const Box plot{76, 106, 857, 159};  // with the 56-pixel label margin, frame included
    const Box graph_rows{0, graph_box.y - 10, 960, graph_box.height + 20};
    auto series_pixels = [&](const Box& b) {
        return count_color(run->d, run->window, b, 0xC81E1E) +
               count_color(run->d, run->window, b, 0x1E78C8);
    };
    auto beside = [&](const Box& inner) {
        return series_pixels(graph_rows) - series_pixels(inner);
    };
    // Each input below is synced: the pixels are those it led to.
    const std::vector<std::uint32_t> whole = pixels(run->d, run->window, graph_box);
    ASSERT_GT(series_pixels(plot), 0);

    run->click(500, 200);  // focus
    for (int i = 0; i < 10; ++i) run->click(500, 200, 4);
    const std::vector<std::uint32_t> zoomed = pixels(run->d, run->window, graph_box);
    ASSERT_NE(zoomed, whole);
    EXPECT_GT(series_pixels(plot), 0);
    EXPECT_EQ(beside(plot), 0) << "outside the plot";

    for (int i = 0; i < 12; ++i) run->click(500, 200, 5);
    run->move(500, 650);  // off the graph: no crosshair
    const std::vector<std::uint32_t> back = pixels(run->d, run->window, graph_box);
    ASSERT_NE(back, zoomed);
    EXPECT_EQ(back, whole);
    EXPECT_EQ(beside(graph_box), 0) << "left behind beside the graph";
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, ListSelectionFollowsClicksAndArrows) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok"));
    auto selected = [&](int row) {
        return xh::window_pixel(run->d, run->window, 900, list_row_y(row) + 9) == selection_color;
    };
    run->sync();
    ASSERT_TRUE(selected(0));
    run->click(300, list_row_y(2) + 9);
    EXPECT_TRUE(selected(2));
    EXPECT_NE(xh::window_pixel(run->d, run->window, 900, list_row_y(0) + 9), selection_color);
    run->key("Down");
    EXPECT_TRUE(selected(3));
    run->key("Up");
    run->key("Left");
    EXPECT_TRUE(selected(1));
    run->key("Right");
    EXPECT_TRUE(selected(2));
    EXPECT_EQ(run->close(), 0);
}

TEST(AppWindow, ReleasingOutsideAPressedButtonRunsNoAction) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    const int fx = selftest_button.x + 20,
              fy = selftest_button.y + 8;  // face, clear of the caption
    run->sync();
    ASSERT_EQ(xh::window_pixel(run->d, run->window, fx, fy), button_face);
    run->move(selftest_button.cx(), selftest_button.cy());
    run->press();
    EXPECT_EQ(xh::window_pixel(run->d, run->window, fx, fy), pressed_face) << "pressed face";
    run->move(selftest_button.cx(), selftest_button.y + 80);
    run->release();
    EXPECT_EQ(xh::window_pixel(run->d, run->window, fx, fy), button_face) << "released";
    // A proper click runs the self-test once: the release before ran nothing.
    run->click(selftest_button);
    ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK"));
    const std::string out = run->app.out();
    EXPECT_EQ(out.find("ravelmon --selftest"), out.rfind("ravelmon --selftest"));
    EXPECT_EQ(run->close(), 0);
}

// A selection in a field holding more than it shows runs past the field's
// ends; it is drawn inside the field only, so it neither covers the
// caption nor leaves a band that no repaint clears.
TEST(AppWindow, EntrySelectionStaysInsideItsField) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access();
    ASSERT_NE(run->window, 0u);
    constexpr std::uint32_t entry_selection = 0xB4CDF5;
    const Box field{top_entry.x, top_entry.y, top_entry.width, top_entry.height};
    const Box row{0, top_entry.y, min_kb_entry.x + min_kb_entry.width + 10, top_entry.height};
    auto outside_field = [&] {
        return count_color(run->d, run->window, row, entry_selection) -
               count_color(run->d, run->window, field, entry_selection);
    };
    // Each input is synced: the field shows what it led to.
    auto selection_shown = [&] {
        return count_color(run->d, run->window, field, entry_selection) > 0;
    };
    run->click(top_entry.x + top_entry.width - 12, top_entry.cy());
    run->type(std::string(30, '7'));
    auto drag = [&](int from, std::vector<int> to) {
        run->move(from, top_entry.cy());
        run->press();
        for (int x : to) run->move(x, top_entry.cy());
        run->release();
    };

    // Leftwards from the end: the selection runs on to the right.
    drag(top_entry.x + top_entry.width - 10, {60, 50, 40});
    ASSERT_TRUE(selection_shown());
    EXPECT_EQ(outside_field(), 0);
    run->key("End");
    ASSERT_FALSE(selection_shown());
    EXPECT_EQ(outside_field(), 0) << "left behind between the entries";

    // Rightwards from the start: the selection runs on to the left, under
    // the caption.
    run->key("Home");
    drag(top_entry.x + 10, {150, 170, 190});
    ASSERT_TRUE(selection_shown());
    EXPECT_EQ(outside_field(), 0) << "over the caption";
    EXPECT_EQ(run->close(), 0);
}

// A repaint made while another client's window covers part of ours: the
// copy kept for Expose misses that part, so removing the cover must bring
// a repaint, never the stale copy.
TEST(AppWindow, ExposeAfterACoveredRepaintShowsWhatWasDrawn) {
    XH_REQUIRE_UNPRIVILEGED();
    auto run = start_without_access({{"BRAMBLE_RENDER_MODE", "retained"}});
    ASSERT_NE(run->window, 0u);
    Display* d = run->d;
    const Box status{status_line.x, status_line.y, 300, status_line.height};

    // The truth: the status line after Show example data.
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok", 0));
    const std::vector<std::uint32_t> example_status = pixels(d, run->window, status);
    // Another text there, kept by the retained frame (trusted once the
    // second sync has passed its copy's answer).
    run->click(selftest_button);
    ASSERT_TRUE(run->app.wait_for_stdout("SELFTEST OK", 0));
    ASSERT_NE(pixels(d, run->window, status), example_status);
    run->sync();

    // Cover the status line, then have the example text drawn under it.
    Display* other = XOpenDisplay(run->server.name().c_str());
    ASSERT_NE(other, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(other, DefaultScreen(other));
    XWindowAttributes where;
    ASSERT_TRUE(XGetWindowAttributes(d, run->window, &where));
    const Window cover = XCreateWindow(
        other, DefaultRootWindow(other), where.x + 1 + status.x, where.y + 1 + status.y,
        unsigned(status.width), unsigned(status.height), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(other, cover);
    XSync(other, False);
    run->click(example_button);
    ASSERT_TRUE(run->app.wait_for_stdout("example: ok", 0, 1));
    run->sync();  // past the answer to the copy of the covered window

    XUnmapWindow(other, cover);
    XSync(other, False);
    run->sync();
    EXPECT_EQ(pixels(d, run->window, status), example_status)
        << "the uncovered status line does not show the text drawn last";
    XCloseDisplay(other);
    EXPECT_EQ(run->close(), 0);
}

}  // namespace
