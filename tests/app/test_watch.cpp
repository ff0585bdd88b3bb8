// SPDX-License-Identifier: MIT
// The live-watch controller without a window: its standard output, the
// texts and rows it shows, its state table, and the bounded history.
//
// The test gives the controller a view that records what it is shown, so
// every text can be compared byte for byte.
// GoogleTest before Xlib, whose macros break its headers.
#include <gtest/gtest.h>

#include "app/watch.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

// ---- live heap bytes of this process, for the bounded-memory test

namespace {
// Sum of the usable sizes of blocks handed out by the operator new below and not yet deleted.
// Memory taken straight from malloc does not count here. Atomic because operator new can run on
// any thread.
std::atomic<long long> live_heap_bytes{0};
}

// Replaces the global allocator for the whole test program, so strings and vectors are counted
// wherever they are made. The usable size is counted, not the requested one, because delete can
// ask malloc for that same figure again and the two cancel exactly.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhausted memory; operator new
    // must give a real pointer even for size 0.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    live_heap_bytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // Must come before the free: the size of a freed block can no longer be asked for.
    live_heap_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// Forwards and ignores the size, which is the requested one; subtracting it would leave a
// remainder in the counter whenever malloc rounded the block up.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// ---- the recording view

namespace {

// The last thing the controller handed to each callback; only repaints accumulates. The texts are
// copied into strings here, so the tests can compare them after the controller's own buffers have
// changed.
struct Shown {
    std::string status, top_cache, summary;
    std::vector<double> total_points, top_points;
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> rows;
    int repaints = 0;
};
// Global because the callbacks capture nothing and write here directly. The fixture clears it
// before each of its tests.
Shown shown;

// The texts of the two entries the controller reads.
struct Entries {
    std::string top = "15";
    std::string min_kb = "0";
};
Entries entries;

// Builds a view whose output callbacks fill `shown` and whose two input callbacks read `entries`.
// A test therefore sets `entries` first, runs the controller, then looks at `shown`.
WatchView recording_view() {
    WatchView view;
    view.show_status = [](std::string_view text) { shown.status = text; };
    view.show_top_cache = [](std::string_view text) { shown.top_cache = text; };
    view.show_summary = [](std::string_view text) { shown.summary = text; };
    view.show_graph = [](const WatchState& state) {
        kept_values(state.total_series, shown.total_points);
        kept_values(state.top_series, shown.top_points);
        x_labels_of(state, shown.labels);
    };
    view.show_rows = [](const WatchState& state) {
        // The state carries the full set of rows, so without the clear a second update would
        // append to the rows of the first.
        shown.rows.clear();
        for (const WatchRow& row : state.rows) shown.rows.push_back(row_cells(row));
    };
    // The view points into the string in `entries`, so it holds only until that string is next
    // assigned. Tests change the entries between controller calls, not during one.
    view.top_text = [] { return std::string_view(entries.top); };
    view.min_kb_text = [] { return std::string_view(entries.min_kb); };
    view.repaint = [] { ++shown.repaints; };
    return view;
}

// watch_state, the view and the table switch are global to the program, so each test starts from
// fresh values and puts back what a later test could trip over.
class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        watch_state = WatchState{};
        // Has to precede the reserve below, since assigning a fresh record may drop capacity the
        // strings already had.
        shown = Shown{};
        entries = Entries{};
        set_watch_view(recording_view());
        // Fixed capacities, so that the recorder's own strings do not make
        // the heap grow with the length of the texts.
        for (std::string* text : {&shown.status, &shown.top_cache, &shown.summary})
            text->reserve(256);
    }
    void TearDown() override {
        set_watch_view(WatchView{});
        // WithoutTablesOnlyTheMessagesAndTheSelftestPrint turns the tables off; restoring them
        // here also covers a test that leaves early.
        set_sample_tables(true);
    }
};

// Takes a plain function pointer, so it suits operations without arguments. GoogleTest allows one
// stdout capture at a time: the action must not start its own, and a test that is already
// capturing cannot call this.
std::string capture(void (*action)()) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// One cache holding exactly `mib` MiB.
void sample_of_mib(double mib) {
    // The size is made of 1 KiB objects: 500 MiB is 512000 objects of 1024 bytes. The count must
    // fit 32 bits, so `mib` has to stay below 4194304, and a fraction finer than 1/1024 MiB is cut
    // off.
    SlabEntry e{};
    std::snprintf(e.name, sizeof e.name, "one");
    e.num_objs = e.active_objs = static_cast<std::uint32_t>(mib * 1024);
    e.objsize = 1024;
    // Widened before multiplying; in 32 bits the product would wrap from 4096 MiB on.
    e.bytes = std::uint64_t(e.num_objs) * e.objsize;
    process_sample(&e, 1);
}

TEST_F(Watch, ExampleDataPlaysEightSamplesAndShowsTheLast) {
    const std::string out = capture(show_example_data);

    EXPECT_EQ(count_of(out, "CACHE                       OBJECTS"), 8);
    EXPECT_EQ(count_of(out, "---\n"), 7);
    // rfind with position 0 can match only at the very start, so npos means the output does not
    // begin with a separator.
    EXPECT_EQ(out.rfind("---\n", 0), std::string::npos) << "no separator before the first table";
    const std::string ok = "example: ok (8 samples, synthetic slab sequence)\n";
    ASSERT_GE(out.size(), ok.size());
    EXPECT_EQ(out.substr(out.size() - ok.size()), ok);
    // The last table, as the report prints it.
    EXPECT_NE(out.find("inode_cache                   73000       1024    73000K  " +
                       std::string(40, '#') + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("total slab: 158.8 MiB across 6 caches\n"), std::string::npos);

    EXPECT_EQ(shown.status, "mock data (8 samples)");
    EXPECT_EQ(shown.top_cache,
              "top: inode_cache - 73000 objects x 1024 B = 73000K (44.9% of total)");
    EXPECT_EQ(shown.summary, "mock: 8 samples; total min 157.2 MiB max 158.8 MiB");
    // The eight samples are played as one step: one repaint at the end, not one for each.
    EXPECT_EQ(shown.repaints, 1);
    EXPECT_FALSE(watch_state.sampling);
    EXPECT_FALSE(watch_state.live);

    // Bars are scaled to the largest cache at 40 marks and cut, not rounded: dentry has 25728000
    // of 74752000 bytes, 13.77 marks, so 13. Sizes are cut the same way: 32062.5K shows as 32062K.
    const std::vector<std::vector<std::string>> rows = {
        {"inode_cache", "73000", "1024", "73000K", std::string(40, '#')},
        {"radix_tree_node", "57000", "576", "32062K", std::string(17, '#')},
        {"dentry", "134000", "192", "25125K", std::string(13, '#')},
        {"ext4_inode_cache", "15700", "1184", "18153K", std::string(9, '#')},
        {"kmalloc-512", "21750", "512", "10875K", std::string(5, '#')},
        {"buffer_head", "33500", "104", "3402K", std::string(1, '#')},
    };
    EXPECT_EQ(shown.rows, rows);

    const char* totals[] = {"157.2", "157.5", "157.7", "157.9", "158.1", "158.4", "158.6", "158.8"};
    ASSERT_EQ(shown.total_points.size(), 8u);
    ASSERT_EQ(shown.top_points.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", shown.total_points[std::size_t(k)]);
        EXPECT_STREQ(text, totals[k]) << "sample " << k;
    }
    // 80000 objects of 1024 bytes are 78.125 MiB, and the last sample's 73000 are 71.2890625. The
    // top cache shrinks while the total grows, so mixing up the two series would show.
    EXPECT_NEAR(shown.top_points.front(), 78.125, 1e-9);
    EXPECT_NEAR(shown.top_points.back(), 71.2890625, 1e-9);
    EXPECT_EQ(shown.labels, (std::vector<std::string>{"0s", "", "", "", "", "", "", ""}));
}

// Without the tables (--no-table) each sample still ranks its table for
// the window; standard output keeps the one-line messages and the
// self-test, tables included.
TEST_F(Watch, WithoutTablesOnlyTheMessagesAndTheSelftestPrint) {
    set_sample_tables(false);
    EXPECT_EQ(capture(show_example_data), "example: ok (8 samples, synthetic slab sequence)\n");
    EXPECT_EQ(capture(print_sample_separator), "");
    // The example tables come unsorted (dentry first): the rows show the
    // ranking happened all the same.
    std::vector<std::string> names;
    for (const auto& row : shown.rows) names.push_back(row[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"inode_cache", "radix_tree_node", "dentry",
                                               "ext4_inode_cache", "kmalloc-512", "buffer_head"}));
    EXPECT_EQ(shown.top_cache,
              "top: inode_cache - 73000 objects x 1024 B = 73000K (44.9% of total)");
    EXPECT_EQ(shown.summary, "mock: 8 samples; total min 157.2 MiB max 158.8 MiB");

    // The example leaves sampling off, and stop_watch prints nothing in that state, so the flag is
    // set by hand.
    watch_state.sampling = true;
    EXPECT_EQ(capture(stop_watch),
              "ravelmon: stopped after 8 samples; total slab 158.8 MiB across 6 caches (min 157.2 "
              "max 158.8 MiB)\n");
    const std::string selftest = capture(run_selftest);
    EXPECT_EQ(selftest.rfind("ravelmon --selftest\n", 0), 0u) << selftest;
    EXPECT_EQ(count_of(selftest, "CACHE                       OBJECTS"), 2) << selftest;
    EXPECT_NE(selftest.find("mock fallback (6 entries):\n"), std::string::npos);

    set_sample_tables(true);
    EXPECT_EQ(capture(print_sample_separator), "---\n");
}

// Standard output says the same whatever the cause; the status line names
// a missing permission and where to read about it.
TEST_F(Watch, UnreadableSlabinfoStatusNamesAMissingPermission) {
    const std::string permission = "no permission to read /proc/slabinfo - see man ravelmon, NOTES";
    const struct {
        int error;
        std::string status;
    } cases[] = {
        {EACCES, permission},
        {EPERM, permission},
        {ENOENT, "/proc/slabinfo not available"},
        {EIO, "/proc/slabinfo not available"},
    };
    for (const auto& c : cases) {
        // Set again for every case, because the report clears it and the check below would
        // otherwise pass by itself from the second case on.
        watch_state.sampling = true;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        report_slabinfo_unavailable(c.error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n")
            << c.error;
        // The text is not compared, but the capture has to be ended before the next round can
        // start another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.status, c.status) << c.error;
        EXPECT_FALSE(watch_state.sampling);
    }
}

TEST_F(Watch, EntryLimitsShapeTheReportAndTheRowsButNotTheCounts) {
    struct Case {
        const char* top;
        const char* min_kb;
        std::vector<std::string> names;
    };
    // An entry of 0, nothing or plain words still leaves one row. With a minimum of 20000, dentry
    // at 25125K stays and ext4_inode_cache at 18153K goes. The last minimum is beyond INT_MAX, is
    // clamped to it and hides every row.
    const Case cases[] = {
        {"3", "0", {"inode_cache", "radix_tree_node", "dentry"}},
        {"0", "0", {"inode_cache"}},
        {"", "0", {"inode_cache"}},
        {"abc", "0", {"inode_cache"}},
        {"15", "20000", {"inode_cache", "radix_tree_node", "dentry"}},
        {"15", "99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        entries.top = c.top;
        entries.min_kb = c.min_kb;
        const std::string out = capture(show_example_data);
        std::vector<std::string> names;
        for (const auto& row : shown.rows) names.push_back(row[0]);
        EXPECT_EQ(names, c.names) << c.top << " / " << c.min_kb;
        // The report shows the same rows; the counts cover every cache.
        const std::string last = out.substr(out.rfind("CACHE"));
        // Three newlines besides the rows: the heading, the total and the closing "example: ok"
        // line. Three names thus give 6.
        EXPECT_EQ(count_of(last, "\n"), 3 + int(c.names.size()))
            << c.top << " / " << c.min_kb << last;
        EXPECT_NE(last.find("across 6 caches"), std::string::npos);
        EXPECT_EQ(shown.status, "mock data (8 samples)");
    }
}

TEST(EntryValues, ReadLikeAtolThenClamp) {
    struct Case {
        const char* text;
        long value;
        int top;
        int min_kb;
    };
    // The sign must touch its digits, so "- 7" reads as 0. 2147483648 is one above INT_MAX: it
    // fits a 64-bit long, then becomes 100 as a row limit and INT_MAX as a minimum. Numbers too
    // long for a long stop at its ends instead of wrapping.
    const Case cases[] = {
        {"", 0, 1, 0},
        {"abc", 0, 1, 0},
        {"0", 0, 1, 0},
        {"-5", -5, 1, 0},
        {"  42xyz", 42, 42, 42},
        {"\t+7", 7, 7, 7},
        {"- 7", 0, 1, 0},
        {"500", 500, 100, 500},
        {"100", 100, 100, 100},
        {"2147483648", 2147483648L, 100, INT_MAX},
        {"99999999999999999999", LONG_MAX, 100, INT_MAX},
        {"-99999999999999999999", LONG_MIN, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_atol(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(top_limit_of(c.text), c.top) << '"' << c.text << '"';
        EXPECT_EQ(min_kb_of(c.text), c.min_kb) << '"' << c.text << '"';
    }
}

TEST_F(Watch, GraphKeepsTheLast120PointsWhileTheSummaryCoversAll) {
    // Sample i holds i + 2 MiB, except sample 0 (the minimum, 1 MiB) and
    // sample 3 (the maximum, 500 MiB): both fall out of the shown points.
    testing::internal::CaptureStdout();
    watch_state.live = true;
    // With 125 samples and room for 120, the oldest shown is sample 5 at 7 MiB and the newest is
    // sample 124 at 126 MiB. The extremes in samples 0 and 3 survive only if they are tracked
    // apart from the kept points.
    for (int i = 0; i < 125; ++i) sample_of_mib(i == 0 ? 1 : i == 3 ? 500 : i + 2);
    update_view();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(shown.total_points.size(), 120u);
    for (int j = 0; j < 120; ++j) EXPECT_EQ(shown.total_points[std::size_t(j)], j + 5 + 2) << j;
    ASSERT_EQ(shown.labels.size(), 120u);
    for (int j = 0; j < 120; ++j) {
        // Labels follow the sample's number since the start, not its place in the graph: position
        // 5 is sample 10 and reads "10s".
        const int index = j + 5;
        EXPECT_EQ(shown.labels[std::size_t(j)], index % 10 == 0 ? std::to_string(index) + "s" : "")
            << j;
    }
    EXPECT_EQ(shown.labels[5], "10s");
    EXPECT_EQ(shown.labels[115], "120s");
    EXPECT_EQ(shown.summary, "live: 125 samples; total min 1.0 MiB max 500.0 MiB");
    EXPECT_EQ(shown.status, "sample 125 - total slab 126.0 MiB across 1 caches");

    // Stop reports the same count and extremes; a second Stop does nothing.
    watch_state.sampling = true;
    const std::string stop =
        "ravelmon: stopped after 125 samples; total slab 126.0 MiB across 1 caches "
        "(min 1.0 max 500.0 MiB)";
    EXPECT_EQ(capture(stop_watch), stop + "\n");
    EXPECT_EQ(shown.status, "stopped");
    EXPECT_EQ(shown.summary, stop);
    EXPECT_EQ(shown.repaints, 1);
    EXPECT_EQ(capture(stop_watch), "");
    EXPECT_EQ(shown.repaints, 1);
}

TEST_F(Watch, AMillionSamplesKeepMemoryBounded) {
    // A million reports go to /dev/null; standard output is restored after.
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    // Checked before stdout is redirected, so a failure here leaves it as it was.
    ASSERT_GE(null_fd, 0);
    dup2(null_fd, 1);
    // A warm-up well past the 120 kept points, followed by an update, lets the history and the
    // recorder's vectors reach their full size before the baseline is taken.
    for (int i = 0; i < 1000; ++i) sample_of_mib(100 + i % 7);
    update_view();
    const long long settled = live_heap_bytes.load();
    // The last sample is far above the 100 to 106 MiB of the others, so it can be recognised as
    // the newest point and as the maximum.
    for (int i = 1000; i < 1000000; ++i) sample_of_mib(i == 999999 ? 1000 : 100 + i % 7);
    update_view();
    const long long after = live_heap_bytes.load();
    // Flushed while descriptor 1 is still /dev/null; otherwise reports left in the buffer would
    // land on the restored output.
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(null_fd);

    EXPECT_EQ(after, settled);
    EXPECT_EQ(watch_state.total_series.count, 1000000);
    EXPECT_EQ(shown.total_points.size(), 120u);
    EXPECT_EQ(shown.total_points.back(), 1000.0);
    EXPECT_EQ(shown.labels.back(), "");
    // The shown points are samples 999880 to 999999, so position 110 is sample 999990.
    EXPECT_EQ(shown.labels[119 - 9], "999990s");
    EXPECT_EQ(shown.summary, "mock: 1000000 samples; total min 100.0 MiB max 1000.0 MiB");
}

TEST_F(Watch, ACacheTableWithoutBytesHasNoTopCacheAndNoBars) {
    SlabEntry table[2] = {};
    std::snprintf(table[0].name, sizeof table[0].name, "empty_a");
    std::snprintf(table[1].name, sizeof table[1].name, "empty_b");
    table[0].num_objs = 5;  // objsize 0: no bytes
    testing::internal::CaptureStdout();
    process_sample(table, 2);
    testing::internal::GetCapturedStdout();
    update_view();
    EXPECT_EQ(shown.top_cache, "top: (no caches)");
    ASSERT_EQ(shown.rows.size(), 2u);
    EXPECT_EQ(shown.rows[0][4], "");
    EXPECT_EQ(shown.rows[1][4], "");

    testing::internal::CaptureStdout();
    // A null table with count 0 is still a sample: the status moves on to 2 and the earlier rows
    // disappear.
    process_sample(nullptr, 0);
    testing::internal::GetCapturedStdout();
    update_view();
    EXPECT_EQ(shown.top_cache, "top: (no caches)");
    EXPECT_EQ(shown.status, "sample 2 - total slab 0.0 MiB across 0 caches");
    EXPECT_TRUE(shown.rows.empty());
}

// What each operation does to the flags and the history.
TEST_F(Watch, StateTable) {
    testing::internal::CaptureStdout();
    watch_state.sampling = true;
    watch_state.live = true;
    sample_of_mib(10);
    run_selftest();
    EXPECT_TRUE(watch_state.sampling) << "the self-test leaves the state alone";
    EXPECT_TRUE(watch_state.live);
    EXPECT_EQ(watch_state.sample_count, 1);
    EXPECT_EQ(watch_state.total_series.count, 1);

    show_example_data();
    EXPECT_FALSE(watch_state.sampling);
    EXPECT_FALSE(watch_state.live);
    // Eight, not nine: the example starts a new history and drops the sample taken above.
    EXPECT_EQ(watch_state.sample_count, 8);

    reset_watch();
    EXPECT_EQ(watch_state.sample_count, 0);
    EXPECT_EQ(watch_state.total_series.count, 0);
    EXPECT_TRUE(watch_state.rows.empty());
    EXPECT_EQ(watch_state.top_name, "");
    testing::internal::GetCapturedStdout();
    update_view();
    EXPECT_EQ(shown.summary, "(no samples yet)");
    EXPECT_TRUE(shown.total_points.empty());
    EXPECT_TRUE(shown.labels.empty());
}

// The texts made every sample are built without printf: each must be the
// very text of its printf format, whatever the figures.
TEST(SampleTexts, MatchTheirPrintfFormats) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves are decided by the stored binary value: 0.25 is an exact tie and prints 0.2, 0.35 is
    // stored slightly low and prints 0.3, 0.05 slightly high and prints 0.1. -0.04 has to keep its
    // sign as -0.0.
    std::vector<double> values = {0.0,    -0.0,   0.05,       0.15,         0.25,    0.35,
                                  0.45,   0.95,   9.95,       99.95,        1e-300,  -0.04,
                                  157.25, 1.7e13, 1e15 + 0.5, 123456789.25, DBL_MAX, -DBL_MAX,
                                  inf,    -inf,   nan,        -nan};
    unsigned seed = 12345;
    for (int i = 0; i < 4000; ++i) {  // every magnitude, and the halves of 0.1 near them
        // Unsigned arithmetic wraps, so every run tests the same sequence of values.
        seed = seed * 1103515245u + 12345u;
        const double mantissa = (seed >> 8) / double(1u << 24);
        values.push_back(std::ldexp(mantissa, int(seed % 90) - 40));
        // From the fourth power of ten up, the scaled value is a multiple of 0.1, and adding 0.05
        // puts it on or next to a rounding boundary: 0.12345 becomes 1234.55.
        values.push_back(std::round(mantissa * 1e5) / 1e5 * std::pow(10.0, double(seed % 7)) +
                         0.05);
    }
    auto printed = [](const char* format, auto... args) {
        // DBL_MAX has 309 digits before the point, and the summary prints two such numbers; 1024
        // bytes hold both with the words around them.
        char text[1024];
        std::snprintf(text, sizeof text, format, args...);
        return std::string(text);
    };
    for (const double v : values) {
        SCOPED_TRACE(printed("%a", v));
        EXPECT_EQ(
            sample_status_text(INT_MAX, v, -1),
            printed("sample %ld - total slab %.1f MiB across %ld caches", long(INT_MAX), v, -1L));
        WatchState state;
        state.sample_count = 7;
        state.total_series.min = v;
        state.total_series.max = -v;
        EXPECT_EQ(summary_text(state),
                  printed("%s: %ld samples; total min %.1f MiB max %.1f MiB", "mock", 7L, v, -v));
    }
    SlabEntry top{};
    // Fills all but the last byte, which stays NUL from the initialisation: the longest name an
    // entry can hold.
    std::memset(top.name, 'n', sizeof top.name - 1);
    top.num_objs = 4294967295u;
    top.objsize = 4294967295u;
    top.bytes = 0xFFFFFFFE00000001ull;
    // The sums give exactly 100%, just under it, the largest 64-bit divisor, and about 300%, which
    // shows that the share is not capped.
    for (const std::uint64_t sum : {top.bytes, top.bytes + 1, ~std::uint64_t{0}, top.bytes / 3}) {
        EXPECT_EQ(top_cache_text(&top, 1, sum),
                  printed("top: %s - %lu objects x %lu B = %lluK (%.1f%% of total)", top.name,
                          4294967295ul, 4294967295ul, (unsigned long long)(top.bytes >> 10),
                          double(top.bytes) * 100.0 / double(sum)));
    }
}

}  // namespace
