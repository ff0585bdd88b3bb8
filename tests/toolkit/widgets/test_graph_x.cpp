// SPDX-License-Identifier: MIT
// The graph drawn on a real X server (Xvfb), themed and unthemed: series
// colours on their points, the legend, y labels, candles, the crosshair
// readout and the outer frame, read back pixel by pixel.
#include "widget_window.h"

#include <string>
#include <vector>

#include "toolkit/render/draw_ops.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/graph_view.h"

namespace {

using wt::packed;
using wt::WidgetWindow;

constexpr Rgb alpha_rgb{200, 30, 30};
constexpr Rgb beta_rgb{30, 120, 200};

class GraphX : public wt::ThemedWindowTest {
protected:
    // The main window's graph, with its theme colours as the main window sets them.
    Graph make_graph() {
        Graph g(w->display, w->screen, w->window, w->gc, &w->context, 20, 100, 920, 190);
        clear_series(g);
        return g;
    }

    // Two rising lines that never cross: alpha 20..29 above beta 0..9.
    Graph two_lines() {
        Graph g = make_graph();
        std::vector<double> alpha, beta;
        std::vector<std::string> labels;
        for (int i = 0; i < 10; ++i) {
            alpha.push_back(20 + i);
            beta.push_back(i);
            labels.push_back("p" + std::to_string(i));
        }
        add_line_series(g, "alpha", alpha_rgb, alpha);
        add_line_series(g, "beta", beta_rgb, beta);
        set_x_labels(g, labels);
        return g;
    }

    std::uint32_t text_color() const { return w->style.pixels[style_text] & 0xFFFFFF; }
};

TEST_P(GraphX, LineSeriesShowTheirColoursOnTheirPointsAndInTheLegend) {
    Graph g = two_lines();
    draw(g);
    const PlotLayout plot = plot_layout(g);
    const ValueRange range = value_range(g);
    const double step = x_step(g);
    ASSERT_EQ(plot.x0, 76);
    // Every vertex but the last (a butt cap ends the polyline on it).
    for (int i = 0; i + 1 < 10; ++i) {
        const int x = index_x(plot, 0, step, i);
        EXPECT_EQ(w->pixel(x, value_y(plot, range, g.series[0].values[i])), packed(alpha_rgb)) << i;
        EXPECT_EQ(w->pixel(x, value_y(plot, range, g.series[1].values[i])), packed(beta_rgb)) << i;
    }
    // Legend: a short line in the series colour, then name and last value.
    EXPECT_EQ(w->pixel(plot.x0 + 16, 100 + 22 - 4), packed(alpha_rgb));
    EXPECT_EQ(w->pixel(plot.x0 + 16, 100 + 38 - 4), packed(beta_rgb));
    EXPECT_TRUE(w->shows_text(plot.x0 + 32, 100 + 22, "alpha 29", text_color()));
    EXPECT_TRUE(w->shows_text(plot.x0 + 32, 100 + 38, "beta 9", text_color()));
    // 856 px hold 9 labels, so of ten points every second one gets its
    // tick and label.
    for (int i = 0; i < 10; ++i) {
        const std::string label = "p" + std::to_string(i);
        const int x = index_x(plot, 0, step, i);
        if (i % 2 == 0) {
            EXPECT_TRUE(w->shows_text(x - text_width(w->style.font, label) / 2, plot.bottom() + 16,
                                      label, text_color()));
            EXPECT_EQ(w->pixel(x, plot.bottom() + 3), packed(g.axis_color)) << "tick " << i;
        } else {
            EXPECT_NE(w->pixel(x, plot.bottom() + 3), packed(g.axis_color)) << "tick " << i;
        }
    }
}

// The window's pixels over the graph and the reach of its shadow, within
// the window.
std::vector<std::uint32_t> graph_pixels(const WidgetWindow& w, const Graph& g) {
    const int reach = shape_reach();
    const int x0 = std::max(g.left - reach, 0), y0 = std::max(g.top - reach, 0);
    const int width = std::min(g.right + reach, w.width) - x0;
    const int height = std::min(g.bottom + reach, w.height) - y0;
    return xh::window_pixels(w.display, w.window, x0, y0, width, height);
}

// A change of the data alone redraws the graph only where it shows: each
// line's old and new band, the legend and the x labels. Drawn so over the
// graph as it was, it leaves what a whole draw of the new data leaves. A
// grid that moved, or the readout under the pointer, take in the whole
// graph.
TEST_P(GraphX, AChangeOfDataRedrawsOnlyWhereItShows) {
    set_window_background(w->context.shapes, w->window, packed(w->background));
    std::vector<double> zigzag, flat, spikes, needles;
    for (int i = 0; i < 30; ++i) {
        zigzag.push_back(i % 2 ? 95 : 80);
        flat.push_back(10);
    }
    // Steep and close together: the mitred joins point well past the
    // turning points.
    for (int i = 0; i < 60; ++i) spikes.push_back(i % 2 ? 80 : 20);
    // Turns sharper than 11 degrees, which X bevels: a mitre would point
    // 20 pixels past them.
    for (int i = 0; i < 200; ++i) needles.push_back(i % 2 ? 80 : 20);
    struct Case {
        const char* what;
        std::vector<double> from, to;
        double range_max = 100;  // after the change
        bool hover = false;
        bool whole = false;
        const char* labels_from = "p", *labels_to = "p";  // the x labels' prefix
    };
    const Case cases[] = {
        {"a line from the top to the bottom", zigzag, flat},
        {"a flat line gains sharp turns", flat, spikes},
        {"sharp turns become sharper still", spikes, needles},
        {"the range grows, the ticks stay", flat, flat, 104, false, true},
        {"the readout under the pointer", flat, zigzag, 100, true, true},
        {"the x labels shorten", zigzag, zigzag, 100, false, false, "sample ", "p"},
    };
    auto set_labels = [](Graph& g, std::size_t count, const char* prefix) {
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < count; ++i) labels.push_back(prefix + std::to_string(i));
        set_x_labels(g, labels);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto graph_of = [&](const std::vector<double>& values, const char* labelled) {
            Graph g = make_graph();
            g.auto_range = false;
            g.range_min = 0;
            g.range_max = 100;
            add_line_series(g, "alpha", alpha_rgb, values);
            set_labels(g, values.size(), labelled);
            return g;
        };
        auto change = [&](Graph& g) {
            g.series[0].values = c.to;
            g.range_max = c.range_max;
            set_labels(g, c.to.size(), c.labels_to);
            if (c.hover) set_hover(g, g.left + 300, g.top + 80);
        };
        // As a repaint draws: recorded, then what differs from the window
        // drawn, clipped to where it differs (all of it: a window the
        // test cleared shows nothing).
        const Rect area = widened(bounds(make_graph()), shape_reach());
        auto repaint = [&](Graph& g) {
            start_recording(w->context, area);
            draw(g);
            return present_drawing(w->context, area);
        };
        auto draw_whole = [&](Graph& g) {
            forget_shown(w->context);
            repaint(g);
        };
        Graph expected = graph_of(c.from, c.labels_from);
        change(expected);
        w->clear();
        draw_whole(expected);
        const std::vector<std::uint32_t> want = graph_pixels(*w, expected);

        Graph g = graph_of(c.from, c.labels_from);
        w->clear();
        draw_whole(g);
        change(g);
        const int count = repaint(g);
        ASSERT_GT(count, 0);
        // The panel's edges and rounded corners do not move with the data.
        const Rect* areas = presented_boxes();
        for (int i = 0; i < count && !c.whole; ++i)
            EXPECT_TRUE(areas[i].x0 > g.left && areas[i].x1 < g.right && areas[i].y1 < g.bottom)
                << "area " << i;
        const std::vector<std::uint32_t> shown = graph_pixels(*w, g);
        ASSERT_EQ(shown.size(), want.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t p = 0; p < shown.size(); ++p) {
            if (shown[p] != want[p] && differ++ == 0) first = p;
        }
        const int reach = shape_reach(), span = std::min(g.right + reach, w->width) -
                                                   std::max(g.left - reach, 0);
        EXPECT_EQ(differ, 0u) << "first at " << int(first) % span + std::max(g.left - reach, 0)
                              << "," << int(first) / span + std::max(g.top - reach, 0);
    }
}

TEST_P(GraphX, EmptyGraphHasTheUnitGridAndNoLegend) {
    Graph g = make_graph();
    draw(g);
    const PlotLayout plot = plot_layout(g);
    ASSERT_EQ(plot.x0, 76);
    const char* labels[] = {"0", "0.2", "0.4", "0.6", "0.8", "1"};
    const double values[] = {0, 0.2, 0.4, 0.6, 0.8, 1};
    for (int k = 0; k < 6; ++k) {
        const int y = value_y(plot, ValueRange{0, 1}, values[k]);
        const int width = text_width(w->style.font, labels[k]);
        EXPECT_TRUE(w->shows_text(plot.x0 - width - 6, y + 4, labels[k], text_color()))
            << labels[k];
        // The first and last grid lines lie under the axis and the frame.
        if (k > 0 && k < 5) {
            EXPECT_EQ(w->pixel(plot.x0 + 400, y), packed(g.grid_color)) << labels[k];
        }
    }
    EXPECT_EQ(w->pixel(plot.x0 + 400, plot.bottom()), packed(g.axis_color));
    EXPECT_EQ(w->pixel(plot.x0, plot.y0 + 50), packed(g.axis_color));
    EXPECT_NE(w->pixel(plot.x0 + 16, 100 + 18), packed(Rgb{0, 100, 200}));
    if (current_theme) {
        // The rounded panel carries its own outline: no rule one pixel outside it.
        EXPECT_NE(w->pixel(940, 200), w->style.pixels[style_border] & 0xFFFFFF);
    } else {
        EXPECT_EQ(w->pixel(20, 200), w->style.pixels[style_border] & 0xFFFFFF);
        EXPECT_EQ(w->pixel(940, 200), w->style.pixels[style_border] & 0xFFFFFF);
        EXPECT_EQ(w->pixel(500, 150), packed(g.plot_color));
    }
}

TEST_P(GraphX, CandlesTakeTheUpAndDownColours) {
    Graph g = make_graph();
    Series s;
    s.name = "OHLC";
    s.kind = series_candles;
    s.candles = {{10, 14, 9, 13}, {13, 14, 8, 9}, {9, 12, 8, 11}, {11, 11.5, 10.5, 11}};
    g.series.push_back(s);
    draw(g);
    const PlotLayout plot = plot_layout(g);
    const ValueRange range = value_range(g);
    const double step = x_step(g);  // 214 px per candle, bodies 128 wide
    const int up = static_cast<int>(packed(s.up_color)),
              down = static_cast<int>(packed(s.down_color));
    auto at = [&](int i, double v) {
        return w->pixel(index_x(plot, 0, step, i) - 30, value_y(plot, range, v));
    };
    EXPECT_EQ(at(0, 11.5), std::uint32_t(up));
    EXPECT_EQ(at(1, 11), std::uint32_t(down));
    EXPECT_EQ(at(2, 10), std::uint32_t(up));
    // The wick runs from high to low in the candle's colour.
    const int x1 = index_x(plot, 0, step, 1);
    EXPECT_EQ(w->pixel(x1, value_y(plot, range, 8.2)), std::uint32_t(down));
    EXPECT_NE(w->pixel(x1 - 30, value_y(plot, range, 8.2)), std::uint32_t(down));
    // Open equal to close: a body one pixel high, in the up colour.
    const int flat =
        plot.y0 + static_cast<int>((range.max - 11) / (range.max - range.min) * plot.height);
    const int x3 = index_x(plot, 0, step, 3) - 30;
    EXPECT_EQ(w->pixel(x3, flat), std::uint32_t(up));
    EXPECT_NE(w->pixel(x3, flat + 1), std::uint32_t(up));
    EXPECT_NE(w->pixel(x3, flat - 1), std::uint32_t(up));
}

TEST_P(GraphX, HoverShowsTheDashedCrosshairAndTheReadout) {
    Graph g = two_lines();
    draw(g);  // settles the left margin the pointer handling uses
    const PlotLayout plot = plot_layout(g);
    const ValueRange range = value_range(g);
    const int hx = index_x(plot, 0, x_step(g), 4);
    const int hy = plot.bottom();  // the bottom edge still counts
    set_hover(g, hx, hy);
    draw(g);
    const std::uint32_t axis = packed(g.axis_color);

    // 4 on, 4 off along both lines, in the axis colour; below the legend
    // and the readout box.
    int on = 0;
    for (int y = plot.y0 + 48; y < plot.y0 + 112; ++y) on += w->pixel(hx, y) == axis;
    EXPECT_EQ(on, 32);
    on = 0;
    for (int x = plot.x0 + 300; x < plot.x0 + 364; ++x) on += w->pixel(x, hy - 0) == axis;
    EXPECT_EQ(on, 64);  // the horizontal line lies on the x axis here
    set_hover(g, hx, plot.y0 + 100);
    draw(g);
    on = 0;
    for (int x = plot.x0 + 300; x < plot.x0 + 364; ++x) on += w->pixel(x, plot.y0 + 100) == axis;
    EXPECT_EQ(on, 32);

    const std::string text =
        "p4  v=" + format_value(range.max - 100.0 / plot.height * (range.max - range.min)) +
        "  alpha 24  beta 4";
    const int tw = text_width(w->style.font, text);
    const int bx = hx + 12;
    EXPECT_TRUE(w->shows_text(bx + 4, 100 + 24, text, text_color()));
    EXPECT_EQ(w->pixel(bx, 100 + 12), axis);
    EXPECT_EQ(w->pixel(bx + tw + 8, 100 + 28), axis);
    EXPECT_EQ(w->pixel(bx + 2, 100 + 14), packed(g.plot_color));

    // The GC is left with solid lines of width 1.
    XGCValues v;
    XGetGCValues(w->display, w->gc, GCLineStyle | GCLineWidth, &v);
    EXPECT_EQ(v.line_style, LineSolid);
    EXPECT_EQ(v.line_width, 1);
}

TEST_P(GraphX, ReadoutAtTheRightEdgeMovesLeftAndOneBeyondShowsNothing) {
    Graph g = two_lines();
    draw(g);
    const PlotLayout plot = plot_layout(g);
    const ValueRange range = value_range(g);
    set_hover(g, plot.right(), plot.y0 + 60);
    draw(g);
    const std::uint32_t axis = packed(g.axis_color);
    EXPECT_EQ(w->pixel(plot.right(), plot.y0 + 64), axis);  // the crosshair's first dash at 64
    // Index 10 is past the data: only the value.
    const std::string text =
        "  v=" + format_value(range.max - 60.0 / plot.height * (range.max - range.min));
    const int tw = text_width(w->style.font, text);
    const int bx = plot.right() - tw - 10;
    EXPECT_TRUE(w->shows_text(bx + 4, 100 + 24, text, text_color()));
    EXPECT_EQ(w->pixel(bx + tw + 8, 100 + 20), axis);  // ends 2 pixels before the plot edge
    EXPECT_EQ(bx + tw + 8, plot.right() - 2);

    // One pixel beyond the right edge: no crosshair at all.
    set_hover(g, plot.right() + 1, plot.y0 + 60);
    draw(g);
    int on = 0;
    for (int x = plot.x0 + 300; x < plot.x0 + 364; ++x) on += w->pixel(x, plot.y0 + 60) == axis;
    EXPECT_EQ(on, 0);
}

TEST_P(GraphX, OhlcTicksAndASingleVisiblePoint) {
    Graph g = make_graph();
    Series bars;
    bars.name = "BARS";
    bars.kind = series_ohlc;
    bars.candles = {{10, 14, 6, 12}, {12, 13, 7, 8}};
    g.series.push_back(bars);
    add_line_series(g, "solo", Rgb{30, 120, 200}, std::vector<double>{9});
    draw(g);
    const PlotLayout plot = plot_layout(g);
    const ValueRange range = value_range(g);
    const double step = x_step(g);  // 428 px per point: ticks of 149 px
    const int tick = static_cast<int>(step * 0.35);
    const int x0 = index_x(plot, 0, step, 0), x1 = index_x(plot, 0, step, 1);
    const std::uint32_t up = packed(bars.up_color), down = packed(bars.down_color);
    EXPECT_EQ(w->pixel(x0 - tick + 1, value_y(plot, range, 10)), up);  // open to the left
    EXPECT_EQ(w->pixel(x0 + tick - 1, value_y(plot, range, 12)), up);  // close to the right
    EXPECT_NE(w->pixel(x0 + tick / 2, value_y(plot, range, 10)), up);
    EXPECT_EQ(w->pixel(x1 - tick + 1, value_y(plot, range, 12)), down);
    EXPECT_EQ(w->pixel(x1 + tick - 1, value_y(plot, range, 8)), down);

    // One point of a line series: no line, but a legend entry and a readout value.
    EXPECT_NE(w->pixel(x0 + 5, value_y(plot, range, 9)), packed(Rgb{30, 120, 200}));
    EXPECT_TRUE(w->shows_text(plot.x0 + 32, 100 + 38, "solo 9", text_color()));
    set_hover(g, x0, plot.y0);
    draw(g);
    // clear_series kept the demonstration labels: index 0 reads 9:30.
    const std::string text = "9:30  v=" + format_value(range.max) + "  O 10 H 14 L 6 C 12  solo 9";
    EXPECT_TRUE(w->shows_text(x0 + 12 + 4, 100 + 24, text, text_color()));
}

TEST_P(GraphX, HiddenGraphSendsNothing) {
    Graph g = two_lines();
    g.visible = false;
    EXPECT_EQ(w->requests_of([&] { draw(g); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Themes, GraphX, ::testing::Values(nullptr, "github-dark", "github-light"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param ? info.param : "unthemed";
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
