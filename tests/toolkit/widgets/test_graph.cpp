// SPDX-License-Identifier: MIT
// The graph's model and view arithmetic without a server: demonstration
// content, zoom, pan, drag, value range, ticks, margins and layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/theme.h"
#include "harness/allocations.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/graph_view.h"

namespace {

// A null display keeps the graph off any server, so tests built on it may call only model and view
// code. style_metrics is a global, set back to its defaults before construction so that a graph
// never starts from metrics an earlier test left behind. The default box spans x 20 to 940 and y
// 100 to 290, which later expectations rely on.
Graph make_graph(int x = 20, int y = 100, int width = 920, int height = 190) {
    style_metrics = default_style_metrics;
    return Graph(nullptr, 0, 0, nullptr, nullptr, x, y, width, height);
}

// A graph with one line series of n points 0, 1, 2, ...
Graph line_graph(int n, int width = 920) {
    // The constructor fills in demonstration series, which have to go first; their 48 x labels
    // stay. Each value equals its index, so a visible index range can be read directly as a value
    // range. With n = 0 the graph still holds one series, an empty one.
    Graph g = make_graph(20, 100, width, 190);
    clear_series(g);
    std::vector<double> values;
    for (int i = 0; i < n; ++i) values.push_back(i);
    add_line_series(g, "line", Rgb{1, 2, 3}, values);
    return g;
}

TEST(GraphModel, DemonstrationContent) {
    // The theme is a global too; null selects the unthemed colours checked at the end of this
    // test.
    current_theme = nullptr;
    const Graph g = make_graph();
    EXPECT_EQ(g.class_name, "XGraph");
    EXPECT_EQ(g.text, "Graph");
    ASSERT_EQ(g.series.size(), 2u);
    const Series& demo = g.series[0];
    EXPECT_EQ(demo.name, "DEMO");
    EXPECT_EQ(demo.kind, series_candles);
    EXPECT_EQ(demo.color, (Rgb{60, 60, 60}));
    EXPECT_EQ(demo.up_color, (Rgb{0, 150, 0}));
    EXPECT_EQ(demo.down_color, (Rgb{200, 30, 30}));
    ASSERT_EQ(demo.candles.size(), 48u);
    EXPECT_NEAR(demo.candles[0].open, 100.0, 5e-7);
    EXPECT_NEAR(demo.candles[0].high, 101.146468, 5e-7);
    EXPECT_NEAR(demo.candles[0].low, 99.190027, 5e-7);
    EXPECT_NEAR(demo.candles[0].close, 100.780685, 5e-7);
    // Each candle opens at the previous close, so the check starts at 1; candle 0 has no
    // predecessor and opens at 100.
    for (std::size_t i = 1; i < 48; ++i) EXPECT_EQ(demo.candles[i].open, demo.candles[i - 1].close);

    const Series& ma = g.series[1];
    EXPECT_EQ(ma.name, "MA(5)");
    EXPECT_EQ(ma.kind, series_line);
    EXPECT_EQ(ma.color, (Rgb{230, 126, 34}));
    ASSERT_EQ(ma.values.size(), 48u);
    EXPECT_DOUBLE_EQ(ma.values[0], demo.candles[0].close);
    // Before five closes exist, the average runs over those there are: index 1 averages two.
    EXPECT_DOUBLE_EQ(ma.values[1], (demo.candles[0].close + demo.candles[1].close) / 2);
    // From index 4 on the window is full: index 9 averages closes 5 to 9.
    double sum = 0;
    for (std::size_t j = 5; j <= 9; ++j) sum += demo.candles[j].close;
    EXPECT_NEAR(ma.values[9], sum / 5, 1e-12);

    ASSERT_EQ(g.x_labels.size(), 48u);
    EXPECT_EQ(g.x_labels[0], "9:30");
    EXPECT_EQ(g.x_labels[1], "10:00");
    // Labels advance by half an hour from 9:30 and do not wrap at midnight: 29 steps are 14.5
    // hours, giving 24:00, and 47 steps give 33:00.
    EXPECT_EQ(g.x_labels[29], "24:00");
    EXPECT_EQ(g.x_labels[47], "33:00");
    EXPECT_EQ(point_count(g), 48);
    EXPECT_EQ(g.plot_color, (Rgb{255, 255, 255}));
    EXPECT_EQ(g.grid_color, (Rgb{225, 225, 225}));
    EXPECT_EQ(g.axis_color, (Rgb{150, 150, 150}));
}

TEST(GraphModel, ThemeColours) {
    current_theme = find_theme("dracula");
    const Graph g = make_graph();
    // The global is restored before the checks, which also shows that the graph took its colours
    // during construction and does not look them up later.
    current_theme = nullptr;
    EXPECT_EQ(g.plot_color, (Rgb{0x28, 0x2a, 0x36}));
    EXPECT_EQ(g.grid_color, (Rgb{0x44, 0x47, 0x5a}));
    EXPECT_EQ(g.axis_color, (Rgb{0x62, 0x72, 0xa4}));
}

TEST(GraphModel, SeriesAndLabels) {
    Graph g = make_graph();
    // A view other than the default, so that the reset by clear_series can be seen.
    g.view_start = 3;
    g.view_count = 10;
    clear_series(g);
    EXPECT_TRUE(g.series.empty());
    EXPECT_EQ(g.view_start, 0);
    EXPECT_EQ(g.view_count, 0);
    EXPECT_EQ(g.x_labels.size(), 48u);  // the labels stay
    EXPECT_EQ(point_count(g), 0);

    add_line_series(g, "empty", Rgb{1, 1, 1}, {});
    EXPECT_EQ(point_count(g), 0);
    const std::vector<double> values{1, 2, 3};
    add_line_series(g, "three", Rgb{9, 8, 7}, values);
    // The count is not taken from the first series, which is empty, nor from the 48 labels still
    // present.
    EXPECT_EQ(point_count(g), 3);
    EXPECT_EQ(g.series[1].color, (Rgb{9, 8, 7}));
    EXPECT_EQ(g.series[1].values, values);
    EXPECT_EQ(g.series[1].up_color, (Rgb{0, 150, 0}));

    set_x_labels(g, std::vector<std::string>{"a", "", "c"});
    EXPECT_EQ(g.x_labels, (std::vector<std::string>{"a", "", "c"}));
}

// A live view replaces its series and labels on every sample. From the
// demonstration's candles on, each replacement is what fresh series would
// be (kind, colours, no candles, the view reset), and once they are of the
// same sizes as the last ones, it allocates nothing.
TEST(GraphModel, ReplacedSeriesReuseTheirStorage) {
    Graph g = make_graph();
    // The sources live outside the lambda, so their own storage is allocated before counting
    // begins.
    std::vector<double> total(120), top(120);
    std::vector<std::string> labels(120);
    auto replace = [&](int sample) {
        for (int i = 0; i < 120; ++i) {
            total[std::size_t(i)] = 100 + sample + i;
            top[std::size_t(i)] = 30 - i * 0.1;
            // The longest label is "130s", short enough for std::string's inline buffer in the
            // common libraries, so building labels adds nothing to the allocation count.
            labels[std::size_t(i)] = (sample + i) % 10 == 0 ? std::to_string(sample + i) + "s" : "";
        }
        clear_series(g);
        add_line_series(g, "total MiB", Rgb{200, 30, 30}, total);
        // At 30 characters this name does not fit the usual inline buffer, so a zero count also
        // requires the name's heap storage to be reused.
        add_line_series(g, "top cache MiB with a long name", Rgb{30, 120, 200}, top);
        set_x_labels(g, labels);
    };
    g.view_start = 5;
    g.view_count = 20;
    // The first two runs may allocate while the demonstration's storage grows to 120 points.
    // Counting starts after them, and samples 2 to 11 must add nothing.
    replace(0);
    replace(1);
    const long before = harness::allocations();
    for (int sample = 2; sample < 12; ++sample) replace(sample);
    EXPECT_EQ(harness::allocations() - before, 0);

    ASSERT_EQ(g.series.size(), 2u);
    // A default-constructed series gives the expected candle colours. The graph's first slot once
    // held the 48 demonstration candles, so leftovers of reuse would show up there.
    const Series fresh;
    for (const Series& s : g.series) {
        EXPECT_EQ(s.kind, series_line);
        EXPECT_TRUE(s.candles.empty());
        EXPECT_EQ(s.up_color, fresh.up_color);
        EXPECT_EQ(s.down_color, fresh.down_color);
    }
    EXPECT_EQ(g.series[0].name, "total MiB");
    EXPECT_EQ(g.series[1].name, "top cache MiB with a long name");
    EXPECT_EQ(g.series[1].color, (Rgb{30, 120, 200}));
    EXPECT_EQ(g.series[0].values, total);
    EXPECT_EQ(g.series[1].values, top);
    EXPECT_EQ(g.x_labels, labels);
    EXPECT_EQ(g.view_start, 0);
    EXPECT_EQ(g.view_count, 0);

    // Fewer series and labels than before: the extra ones go.
    clear_series(g);
    add_line_series(g, "one", Rgb{}, std::vector<double>{1, 2});
    set_x_labels(g, std::vector<std::string>{"a"});
    ASSERT_EQ(g.series.size(), 1u);
    EXPECT_EQ(g.series[0].name, "one");
    EXPECT_EQ(g.series[0].values, (std::vector<double>{1, 2}));
    EXPECT_EQ(g.x_labels, std::vector<std::string>{"a"});

    // Labels taken from the graph's own.
    set_x_labels(g, std::vector<std::string>{"x", "y", "z"});
    // The span points into the very vector being replaced. Getting y, z requires each source
    // string to be read before its slot is overwritten or dropped.
    set_x_labels(g, std::span<const std::string>(g.x_labels).subspan(1));
    EXPECT_EQ(g.x_labels, (std::vector<std::string>{"y", "z"}));
}

TEST(GraphView, ZoomAndPanOverFortyEightPoints) {
    Graph g = make_graph();
    std::vector<std::pair<double, double>> told;
    // Records each notification, so the test can check how often the callback fires as well as
    // what it is given.
    g.on_view_changed = [&](double start, double count) { told.emplace_back(start, count); };

    // Zooming out cannot go past the data, so the view stays at 0 and 48.
    zoom_view(g, zoom_out_factor, 0.5);  // "-" from the whole view
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    EXPECT_DOUBLE_EQ(visible_count(g), 48);

    zoom_view(g, zoom_in_factor, 0.5);  // "+"
    // The factor is 0.8: 48 * 0.8 = 38.4. Anchor 0.5 splits the 9.6 points lost evenly between
    // both sides, so the start becomes 4.8.
    EXPECT_NEAR(g.view_count, 38.4, 1e-12);
    EXPECT_NEAR(g.view_start, 4.8, 1e-12);
    pan_view(g, -1);
    // A pan moves by a tenth of the visible count: 4.8 - 3.84 = 0.96.
    EXPECT_NEAR(g.view_start, 0.96, 1e-12);
    g.view_start = 4.8;
    pan_view(g, +1);
    EXPECT_NEAR(g.view_start, 8.64, 1e-12);
    pan_view(g, +1);
    EXPECT_NEAR(g.view_start, 9.6, 1e-12);  // no further than 48 - 38.4
    g.view_start = 1;
    pan_view(g, -1);
    // 1 - 3.84 would be negative, so the start stops at 0.
    EXPECT_DOUBLE_EQ(g.view_start, 0);

    // Two zooms and four pans make six calls. The first zoom out is reported although it changed
    // nothing visible, while direct writes to view_start are not reported.
    ASSERT_EQ(told.size(), 6u);
    EXPECT_NEAR(told[1].first, 4.8, 1e-12);
    EXPECT_NEAR(told[1].second, 38.4, 1e-12);
}

TEST(GraphView, ZoomStopsAtFivePoints) {
    Graph g = make_graph();
    // Ten steps leave about 5.15 points and the eleventh would leave 4.12, so the count stops at 5
    // and the remaining steps keep it there. The start can then be at most 48 - 5 = 43.
    for (int i = 0; i < 40; ++i) zoom_view(g, zoom_in_factor, 0.5);
    EXPECT_DOUBLE_EQ(g.view_count, 5);
    EXPECT_GE(g.view_start, 0);
    EXPECT_LE(g.view_start, 43);

    Graph three = line_graph(3);
    zoom_view(three, zoom_in_factor, 0.5);
    // The minimum of five applies even when there are fewer points; visible_count is what limits
    // the result to the data.
    EXPECT_DOUBLE_EQ(three.view_count, 5);
    EXPECT_DOUBLE_EQ(three.view_start, 0);
    EXPECT_DOUBLE_EQ(visible_count(three), 3);  // all three stay visible

    Graph empty = line_graph(0);
    // An arbitrary marker value: with no points a zoom must return without touching the view or
    // calling back.
    empty.view_count = 7;
    int calls = 0;
    empty.on_view_changed = [&](double, double) { ++calls; };
    zoom_view(empty, zoom_in_factor, 0.5);
    EXPECT_EQ(empty.view_count, 7);
    EXPECT_EQ(calls, 0);
}

TEST(GraphView, WheelAnchorKeepsThePointUnderThePointer) {
    Graph g = line_graph(100);
    g.view_start = 20;
    g.view_count = 50;
    const PlotLayout plot = plot_layout(g);
    EXPECT_DOUBLE_EQ(wheel_anchor(g, plot.right()), 1);
    EXPECT_DOUBLE_EQ(wheel_anchor(g, plot.right() + 30), 1);
    EXPECT_DOUBLE_EQ(wheel_anchor(g, plot.x0 - 10), 0);
    EXPECT_DOUBLE_EQ(wheel_anchor(g, plot.x0 + plot.width / 4), 0.25);

    // Button 4 zooms in with anchor 1. The view 20 to 70 shrinks to 40 points, and the whole loss
    // of 10 is added to the start, giving 30 to 70.
    ASSERT_TRUE(press(g, plot.right(), 150, 4));  // wheel up at the right edge
    EXPECT_TRUE(g.focused);
    EXPECT_DOUBLE_EQ(g.view_count, 40);
    EXPECT_DOUBLE_EQ(g.view_start + g.view_count, 70);  // last visible point in place

    // Zooming out multiplies by 1.25: 40 becomes 50. Anchor 0 holds the start at 30.
    ASSERT_TRUE(press(g, plot.x0 - 20, 150, 5));  // wheel down left of the plot: anchor 0
    EXPECT_DOUBLE_EQ(g.view_count, 50);
    EXPECT_DOUBLE_EQ(g.view_start, 30);

    // The margin now takes the full width, so there is no positive plot width to divide by and the
    // anchor falls back to 0.
    g.left_margin = g.right - g.left;  // no plot left
    EXPECT_DOUBLE_EQ(wheel_anchor(g, 500), 0);
}

TEST(GraphView, ResetView) {
    Graph g = make_graph();
    g.view_start = 7;
    g.view_count = 12;
    reset_view(g);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    // Resetting stores the full point count, whereas clear_series leaves 0; both show the whole
    // data.
    EXPECT_DOUBLE_EQ(g.view_count, 48);
    clear_series(g);
    g.view_start = 2;
    reset_view(g);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    EXPECT_DOUBLE_EQ(g.view_count, 0);
}

TEST(GraphView, DragPansByPixelsPerPointWithinTheData) {
    // 200-pixel plot, 20 of 48 points visible: 10 pixels per point.
    Graph g = line_graph(48, 200 + 56 + 8);
    g.view_count = 20;
    ASSERT_DOUBLE_EQ(x_step(g), 10);

    drag_view(g, 0);  // not dragging: nothing
    EXPECT_DOUBLE_EQ(g.view_start, 0);

    ASSERT_TRUE(press(g, 150, 150, 1));
    EXPECT_TRUE(g.dragging);
    EXPECT_EQ(g.drag_x, 150);
    // Dragging left moves forward through the data: 100 pixels at 10 per point raise the start by
    // 10.
    motion(g, 50, 160);  // 100 pixels to the left
    EXPECT_DOUBLE_EQ(g.view_start, 10);
    EXPECT_TRUE(g.hover_valid);
    EXPECT_EQ(g.hover_y, 160);
    motion(g, -250, 160);
    EXPECT_DOUBLE_EQ(g.view_start, 28);  // 48 - 20
    motion(g, 400, 160);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    end_drag(g);
    EXPECT_FALSE(g.dragging);
    // The same motion that moved the view by 10 above must do nothing once the drag has ended.
    motion(g, 50, 160);
    EXPECT_DOUBLE_EQ(g.view_start, 0);

    // A plot of no width has no x step to divide by: the view stays put.
    Graph squeezed = line_graph(48, 64);
    squeezed.view_count = 20;
    squeezed.view_start = 3;
    begin_drag(squeezed, 30);
    drag_view(squeezed, 10);
    EXPECT_DOUBLE_EQ(squeezed.view_start, 3);
    // Back at the press position the distance is zero too, so an unguarded division would be 0 / 0
    // and put NaN in view_start; the call before it would have divided 20 by 0.
    drag_view(squeezed, 30);
    EXPECT_DOUBLE_EQ(squeezed.view_start, 3);
}

TEST(GraphView, ValueRange) {
    Graph one = line_graph(0);
    add_line_series(one, "five", Rgb{}, std::vector<double>{5.0});
    ValueRange r = value_range(one);
    // A single value has no spread, so the 6 % padding is zero. The added 1e-9 keeps max above
    // min, which the mapping to pixels divides by.
    EXPECT_DOUBLE_EQ(r.min, 5 - 1e-9);
    EXPECT_DOUBLE_EQ(r.max, 5 + 1e-9);

    Graph empty = line_graph(0);
    r = value_range(empty);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.max, 1);

    const Graph demo = make_graph();
    // Candles alone suffice for the expected range: the moving average is a mean of closes, which
    // lie between the lows and highs.
    double low = 1e300, high = -1e300;
    for (const Candle& c : demo.series[0].candles) {
        low = std::min(low, c.low);
        high = std::max(high, c.high);
    }
    const double pad = (high - low) * 0.06 + 1e-9;
    r = value_range(demo);
    EXPECT_DOUBLE_EQ(r.min, low - pad);
    EXPECT_DOUBLE_EQ(r.max, high + pad);
    EXPECT_NEAR(r.min, 96.99, 0.005);
    EXPECT_NEAR(r.max, 115.79, 0.005);

    // Only the visible points count; a fixed range ignores the data.
    Graph part = line_graph(100);
    // The view ends at 30.5, and both ends round down to a whole index. Values 10 to 30 span 20,
    // so the padding is 1.2 and the range about 8.8 to 31.2.
    part.view_start = 10.5;
    part.view_count = 20;  // indices 10 .. 30
    r = value_range(part);
    EXPECT_DOUBLE_EQ(r.min, 10 - 20 * 0.06 - 1e-9);
    EXPECT_DOUBLE_EQ(r.max, 30 + 20 * 0.06 + 1e-9);
    part.auto_range = false;
    part.range_min = -4;
    part.range_max = 4;
    // A fixed range is returned as it stands, without padding.
    r = value_range(part);
    EXPECT_EQ(r.min, -4);
    EXPECT_EQ(r.max, 4);
}

TEST(GraphView, NiceStepAndFormatValue) {
    // The pairs fit a sixth of the range rounded to 1, 2, 5 or 10 times a power of ten, switching
    // at 1.5, 3.5 and 7.5. For example, 9 / 6 = 1.5 gives 2 while 8.9 gives 1; likewise 21 and 45
    // sit on the next two switches.
    const std::pair<double, double> steps[] = {
        {1, 0.2}, {6, 1},    {8.9, 1},  {9, 2},   {20.9, 2},
        {21, 5},  {18.8, 2}, {44.9, 5}, {45, 10}, {600, 100},
    };
    for (const auto& [range, step] : steps)
        EXPECT_NEAR(nice_step(range), step, step * 1e-12) << range;

    // Zeros are cut only after the decimal point, so 100 keeps its own. -0.001 rounds to "-0.00"
    // and keeps its sign. 0.005 rounds up because the nearest double is slightly above it.
    const std::pair<double, const char*> texts[] = {
        {1234.5, "1234.5"},  {100, "100"},     {0.25, "0.25"},
        {-0.001, "-0"},      {0, "0"},         {0.6000000000000001, "0.6"},
        {-12.345, "-12.35"}, {1e6, "1000000"}, {0.005, "0.01"},
    };
    for (const auto& [value, text] : texts) EXPECT_EQ(format_value(value), text) << value;
    // The integer part of 1e300 has 301 digits, so a long result must not be truncated.
    EXPECT_EQ(format_value(1e300).size(), 301u);
}

// The labels are printf's "%.2f" with the trailing zeros cut, for every
// double: halfway cases, the largest and smallest, infinities and NaN.
TEST(GraphView, FormatValueIsPrintfsTwoDecimals) {
    auto printf_text = [](double v) {
        // The largest double prints 309 digits before the point; with sign, point, two decimals
        // and terminator that is 314 bytes.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        std::string s = buf;
        // Infinities and NaN print without a point and are left as they are.
        if (s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0') s.pop_back();
            if (!s.empty() && s.back() == '.') s.pop_back();
        }
        return s;
    };
    using limits = std::numeric_limits<double>;
    // 0.125 and 0.375 are exact ties, which default rounding takes to the even digit, 0.12 and
    // 0.38. 2.675 and 1.005 only look like ties: their doubles lie just below. 4503599627370495.5
    // is 2^52 - 0.5, close to where doubles stop having fractions.
    std::vector<double> values = {0.125,           0.375,         2.675,
                                  1.005,           1e15 + 0.5,    4503599627370495.5,
                                  limits::max(),   -limits::max(), limits::denorm_min(),
                                  -0.0,            limits::infinity(), -limits::infinity(),
                                  limits::quiet_NaN()};
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 bits(20261224);
    for (int i = 0; i < 20000; ++i) {
        double v;
        // Raw 64-bit patterns spread over the exponents, so huge, tiny and NaN values turn up,
        // which a uniform range of numbers would rarely give.
        const std::uint64_t b = bits();
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
        // Three decimals from 0 to 99999.999: those ending in 5 fall on or next to a rounding tie.
        values.push_back(static_cast<double>(b % 100000000) / 1000.0);  // the range graphs show
    }
    for (double v : values) ASSERT_EQ(format_value(v), printf_text(v)) << v;
}

std::vector<std::string> tick_labels(const Ticks& ticks) {
    std::vector<std::string> labels;
    for (int k = 0; k < ticks.count; ++k) labels.push_back(format_value(ticks.values[k]));
    return labels;
}

TEST(GraphView, Ticks) {
    const Ticks empty = y_ticks(ValueRange{0, 1});
    EXPECT_DOUBLE_EQ(empty.step, 0.2);
    EXPECT_EQ(tick_labels(empty), (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));

    // The range 96.99 to 115.79 is 18.8 wide, so the step is 2; the multiples inside it run from
    // 98 to 114.
    const Ticks demo = y_ticks(value_range(make_graph()));
    EXPECT_DOUBLE_EQ(demo.step, 2);
    EXPECT_EQ(tick_labels(demo), (std::vector<std::string>{"98", "100", "102", "104", "106", "108",
                                                           "110", "112", "114"}));

    // A constant series far from zero: the padded range is a few ulps wide
    // and adding the step no longer moves the value. The ticks must end.
    Graph flat = line_graph(0);
    // Near 1e7 neighbouring doubles are about 1.9e-9 apart, so the padding of 1e-9 moves each end
    // by one of them. The resulting step is smaller than half that gap, and a loop that merely
    // adds it would never reach the end.
    add_line_series(flat, "flat", Rgb{}, std::vector<double>{1e7, 1e7});
    const Ticks few = y_ticks(value_range(flat));
    EXPECT_GE(few.count, 1);
    EXPECT_LE(few.count, Ticks::capacity);

    // A fixed range of no height or upside down has no ticks.
    EXPECT_EQ(y_ticks(ValueRange{3, 3}).count, 0);
    EXPECT_EQ(y_ticks(ValueRange{3, 1}).count, 0);
}

TEST(GraphView, MainWindowLayoutAndLabelStride) {
    Graph g = line_graph(120);
    const Ticks ticks = y_ticks(value_range(g));
    // 38 pixels would do for the labels, but the margin has a minimum of 56.
    EXPECT_EQ(left_margin_for(g, ticks, nullptr), 56);  // "120" is 24 px + 14
    g.left_margin = 56;
    // The plot is the box less its margins: 20 + 56 = 76 and 920 - 56 - 8 = 856 across, 100 + 6 =
    // 106 and 190 - 6 - 26 = 158 down.
    const PlotLayout plot = plot_layout(g);
    EXPECT_EQ(plot.x0, 76);
    EXPECT_EQ(plot.y0, 106);
    EXPECT_EQ(plot.width, 856);
    EXPECT_EQ(plot.height, 158);
    // 120 points over 9 slots are 13.3 each, rounded up to 14 so that no more labels are drawn
    // than fit.
    EXPECT_EQ(label_stride(plot.width, visible_count(g)), 14);  // 9 slots
    EXPECT_EQ(label_stride(179, 120), 120);                     // one slot
    // With no points the stride is still 1, so a loop stepping by it moves on.
    EXPECT_EQ(label_stride(856, 0), 1);

    // Mapping: the range's top at the plot top, a point in its slot's middle.
    EXPECT_EQ(value_y(plot, ValueRange{0, 10}, 10), 106);
    EXPECT_EQ(value_y(plot, ValueRange{0, 10}, 0), 106 + 158);
    EXPECT_EQ(value_y(plot, ValueRange{0, 10}, 5), 106 + 79);
    EXPECT_EQ(index_x(plot, 0, x_step(g), 0), 76 + 3);         // 856 / 120 / 2
    // -32768 is the lowest coordinate X's signed 16-bit fields can carry.
    EXPECT_EQ(value_y(plot, ValueRange{0, 1}, 1e12), -32768);  // clamped, not wrapped
}

TEST(GraphView, WideLabelsTakeAtMostAThirdOfTheWidth) {
    Graph g = line_graph(0, 300);
    add_line_series(g, "big", Rgb{}, std::vector<double>{1e12, 2e12});
    const Ticks ticks = y_ticks(value_range(g));
    ASSERT_GT(ticks.count, 0);
    EXPECT_EQ(left_margin_for(g, ticks, nullptr), 100);  // 13+ bytes: 118 > 300 / 3

    Graph narrow = line_graph(0, 150);
    add_line_series(narrow, "big", Rgb{}, std::vector<double>{1e12, 2e12});
    // A third of 150 is 50, below the minimum, and the minimum of 56 wins.
    EXPECT_EQ(left_margin_for(narrow, y_ticks(value_range(narrow)), nullptr), 56);

    const Graph no_ticks = line_graph(0);
    EXPECT_EQ(left_margin_for(no_ticks, Ticks{}, nullptr), 56);
}

TEST(GraphInput, KeysNeedFocusAndEnabled) {
    Graph g = make_graph();
    // Nothing has been pressed yet, so the graph lacks focus and refuses the key.
    EXPECT_FALSE(key(g, '+'));
    EXPECT_FALSE(press(g, 500, 200, 2));  // a middle press focuses but is not taken
    EXPECT_TRUE(g.focused);
    EXPECT_FALSE(press(g, 10, 200, 1));  // outside

    EXPECT_TRUE(key(g, '='));
    EXPECT_NEAR(g.view_count, 38.4, 1e-12);
    EXPECT_TRUE(key(g, 0xFF53));  // Right
    EXPECT_NEAR(g.view_start, 8.64, 1e-12);
    EXPECT_TRUE(key(g, 0xFF51));  // Left
    EXPECT_NEAR(g.view_start, 4.8, 1e-12);
    // 38.4 * 1.25 = 48 brings back the whole view.
    EXPECT_TRUE(key(g, '-'));
    EXPECT_DOUBLE_EQ(g.view_count, 48);
    // Zooms in first, so that the reset by 'R' has something to undo.
    EXPECT_TRUE(key(g, '+'));
    EXPECT_TRUE(key(g, 'R'));
    EXPECT_DOUBLE_EQ(g.view_count, 48);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    // Resetting a view that is already whole still counts as handling the key.
    EXPECT_TRUE(key(g, 'r'));
    EXPECT_TRUE(key(g, 0xFF50));  // Home
    EXPECT_FALSE(key(g, 'x'));
    EXPECT_FALSE(key(g, 0xFF52));  // Up is the list's

    // Focus was gained earlier and not given up here, so the refusals below come from the disabled
    // state alone.
    g.enabled = false;
    EXPECT_FALSE(key(g, '+'));
    EXPECT_FALSE(press(g, 500, 200, 4));
}

}  // namespace
