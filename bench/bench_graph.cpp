// SPDX-License-Identifier: MIT
// A full graph draw: 120 points in two line series (the live view) and
// the 48 demonstration candles with their moving average, each plain and
// under a theme (shaded panel), with and without the hover readout.
#include <cmath>
#include <string>
#include <vector>

#include "bench_widgets.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/graph_view.h"

namespace {

const char* theme_of(benchmark::State& state) { return state.range(0) ? "github-dark" : nullptr; }

Graph main_graph() {
    bench::WidgetWindow& w = bench::widget_window();
    Graph g(w.display, w.screen, w.window, w.gc, &w.context, 20, 100, 920, 190);
    if (current_theme) {
        g.plot_color = to_rgb(current_theme->colors[slot_background]);
        g.grid_color = to_rgb(current_theme->colors[slot_border]);
        g.axis_color = to_rgb(current_theme->colors[slot_muted]);
    }
    return g;
}

// The graph as the live view fills it after 120 samples.
void live_series(Graph& g) {
    clear_series(g);
    std::vector<double> total, top;
    std::vector<std::string> labels;
    for (int i = 0; i < 120; ++i) {
        total.push_back(157 + 2 * std::sin(i / 7.0));
        top.push_back(72 + std::cos(i / 11.0));
        labels.push_back(i % 10 == 0 ? std::to_string(i) + "s" : "");
    }
    add_line_series(g, "total MiB", Rgb{200, 30, 30}, total);
    add_line_series(g, "top cache MiB", Rgb{30, 120, 200}, top);
    set_x_labels(g, labels);
}

void hover_if(benchmark::State& state, Graph& g) {
    if (!state.range(1)) return;
    draw(g);  // the margin the pointer position is taken against
    const PlotLayout plot = plot_layout(g);
    set_hover(g, plot.x0 + plot.width / 2, plot.y0 + plot.height / 2);
}

void BM_GraphLines120x2(benchmark::State& state) {
    if (bench::widget_window().display == nullptr) return state.SkipWithError("no Xvfb");
    bench::select_theme(theme_of(state));
    Graph g = main_graph();
    live_series(g);
    hover_if(state, g);
    bench::measure_draws(state, [&] { draw(g); });
}
BENCHMARK(BM_GraphLines120x2)->ArgNames({"themed", "hovered"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_GraphDemoCandles48(benchmark::State& state) {
    if (bench::widget_window().display == nullptr) return state.SkipWithError("no Xvfb");
    bench::select_theme(theme_of(state));
    Graph g = main_graph();  // keeps the demonstration content
    hover_if(state, g);
    bench::measure_draws(state, [&] { draw(g); });
}
BENCHMARK(BM_GraphDemoCandles48)->ArgNames({"themed", "hovered"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
