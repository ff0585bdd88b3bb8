// SPDX-License-Identifier: MIT
// The graph's view: visible range, zoom, pan, drag, y range, ticks and the
// plot geometry. Pure arithmetic on the record; no X requests.
#include "toolkit/widgets/graph_view.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "toolkit/render/text.h"

namespace {

constexpr double no_minimum = 1e300;

// A point index from a double the owner may have set to anything: NaN
// counts as 0 and the value stays far inside long, so that index
// arithmetic cannot overflow.
long to_index(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<long>(std::clamp(value, -1e9, 1e9));
}

// X coordinates travel as 16-bit values; a point far outside the plot
// is pinned to the edge of that range instead of wrapping around.
int to_coordinate(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -32768.0, 32767.0));
}

std::size_t data_size(const Series& s) {
    return is_candle_kind(s.kind) ? s.candles.size() : s.values.size();
}

void notify_view(const Graph& graph) {
    if (graph.on_view_changed) graph.on_view_changed(graph.view_start, visible_count(graph));
}

// The furthest view_start that still fills the view.
double last_start(const Graph& graph) {
    return std::max(static_cast<double>(point_count(graph)) - visible_count(graph), 0.0);
}

}  // namespace

// ---- derived quantities

int point_count(const Graph& graph) {
    std::size_t n = 0;
    for (const Series& s : graph.series) n = std::max({n, s.values.size(), s.candles.size()});
    return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

double visible_count(const Graph& graph) {
    const int n = point_count(graph);
    if (graph.view_count > 0 && graph.view_count <= n) return graph.view_count;
    return n;
}

int plot_width(const Graph& graph) { return (graph.right - graph.left) - graph.left_margin - 8; }

double x_step(const Graph& graph) {
    const double pw = plot_width(graph);
    const double count = visible_count(graph);
    return count > 0 ? pw / count : pw;
}

long first_index(const Graph& graph) { return to_index(std::floor(graph.view_start)); }

long end_index(const Graph& graph) {
    return to_index(std::ceil(graph.view_start + visible_count(graph)));
}

ValueRange value_range(const Graph& graph) {
    if (!graph.auto_range) return ValueRange{graph.range_min, graph.range_max};
    double low = no_minimum;
    double high = -no_minimum;
    const long first = std::max(first_index(graph), 0L);
    const long end = end_index(graph);
    for (const Series& s : graph.series) {
        const long stop = std::min(end, static_cast<long>(data_size(s)));
        for (long i = first; i < stop; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (is_candle_kind(s.kind)) {
                low = std::min(low, s.candles[k].low);
                high = std::max(high, s.candles[k].high);
            } else {
                low = std::min(low, s.values[k]);
                high = std::max(high, s.values[k]);
            }
        }
    }
    if (high < low) return ValueRange{0, 1};
    const double pad = (high - low) * 0.06 + 1e-9;
    return ValueRange{low - pad, high + pad};
}

// ---- view control

void zoom_view(Graph& graph, double factor, double anchor) {
    const int n = point_count(graph);
    if (n < 1) return;
    const double current = visible_count(graph);
    const double count = std::max(std::min(factor * current, static_cast<double>(n)), 5.0);
    graph.view_count = count;
    double start = anchor * current + graph.view_start - anchor * count;
    start = std::min(start, n - count);
    graph.view_start = std::max(start, 0.0);
    notify_view(graph);
}

void pan_view(Graph& graph, int direction) {
    const double step = 0.1 * visible_count(graph);
    if (direction < 0) {
        graph.view_start = std::max(graph.view_start - step, 0.0);
    } else {
        graph.view_start = std::min(graph.view_start + step, last_start(graph));
    }
    notify_view(graph);
}

void reset_view(Graph& graph) {
    graph.view_start = 0;
    graph.view_count = point_count(graph);
    notify_view(graph);
}

void begin_drag(Graph& graph, int x) {
    graph.dragging = true;
    graph.drag_x = x;
    graph.drag_view_start = graph.view_start;
}

void drag_view(Graph& graph, int x) {
    if (!graph.dragging) return;
    const double step = x_step(graph);
    double start = graph.drag_view_start;
    // A plot squeezed to nothing has no pixels per point to divide by.
    if (step > 0) start += (graph.drag_x - x) / step;
    start = std::min(start, last_start(graph));
    graph.view_start = std::max(start, 0.0);
    notify_view(graph);
}

void end_drag(Graph& graph) { graph.dragging = false; }

void set_hover(Graph& graph, int x, int y) {
    graph.hover_valid = true;
    graph.hover_x = x;
    graph.hover_y = y;
}

// ---- plot geometry, ticks, text

PlotLayout plot_layout(const Graph& graph) {
    PlotLayout plot;
    plot.x0 = graph.left + graph.left_margin;
    plot.y0 = graph.top + 6;
    plot.width = plot_width(graph);
    plot.height = (graph.bottom - graph.top) - graph.bottom_margin - 12;
    return plot;
}

double nice_step(double range) {
    const double s = range / 6;
    const double p = std::pow(10.0, std::floor(std::log10(s)));
    const double r = s / p;
    if (r < 1.5) return p;
    if (r < 3.5) return 2 * p;
    if (r < 7.5) return 5 * p;
    return 10 * p;
}

ValueText value_text(double value) {
    ValueText text;
    // What "%.2f" prints, digit for digit (to_chars rounds the exact value
    // as printf does), at a fraction of printf's cost: a repaint formats
    // every tick label and legend value.
    const std::to_chars_result out = std::to_chars(text.data, text.data + sizeof text.data - 1,
                                                   value, std::chars_format::fixed, 2);
    text.size = out.ec == std::errc{} ? static_cast<std::size_t>(out.ptr - text.data) : 0;
    const std::string_view shown = text.view();
    if (shown.find('.') != std::string_view::npos) {
        while (text.size > 0 && text.data[text.size - 1] == '0') --text.size;
        if (text.size > 0 && text.data[text.size - 1] == '.') --text.size;
    }
    return text;
}

std::string format_value(double value) { return std::string(value_text(value).view()); }

Ticks y_ticks(ValueRange range) {
    Ticks ticks;
    ticks.step = nice_step(range.max - range.min);
    if (!(ticks.step > 0) || !std::isfinite(ticks.step)) return ticks;
    double t = std::ceil(range.min / ticks.step) * ticks.step;
    while (t <= range.max && ticks.count < Ticks::capacity) {
        ticks.values[static_cast<std::size_t>(ticks.count++)] = t;
        const double next = t + ticks.step;
        if (!(next > t)) break;  // the step is lost in the magnitude of t
        t = next;
    }
    return ticks;
}

int left_margin_for(const Graph& graph, const Ticks& ticks, const XFontStruct* font) {
    int widest = 0;
    for (int k = 0; k < ticks.count; ++k) {
        widest = std::max(
            widest, text_width(font, value_text(ticks.values[static_cast<std::size_t>(k)]).view()));
    }
    int margin = std::max(widest + 14, graph.min_left_margin);
    const int third = (graph.right - graph.left) / 3;
    if (margin > third) margin = std::max(graph.min_left_margin, third);
    return margin;
}

int value_y(const PlotLayout& plot, ValueRange range, double value) {
    const double span = range.max - range.min;
    if (!(span != 0)) return plot.y0;  // a fixed range of no height: everything on the top line
    return to_coordinate(plot.y0 + std::trunc((range.max - value) / span * plot.height));
}

int index_x(const PlotLayout& plot, double view_start, double step, long index) {
    return to_coordinate(plot.x0 +
                         std::trunc((static_cast<double>(index) - view_start + 0.5) * step));
}

long label_stride(int plot_width, double visible_count) {
    const int slots = plot_width < 180 ? 1 : plot_width / 90;
    return std::max(1L, to_index(std::ceil(visible_count / slots)));
}

bool hover_inside(const Graph& graph, const PlotLayout& plot) {
    return graph.hover_valid && plot.x0 <= graph.hover_x && graph.hover_x <= plot.right() &&
           plot.y0 <= graph.hover_y && graph.hover_y <= plot.bottom();
}

bool hover_index(const Graph& graph, const PlotLayout& plot, long& index) {
    const double step = x_step(graph);
    if (!(step > 0)) return false;
    index = to_index(std::floor((graph.hover_x - plot.x0) / step + graph.view_start));
    return true;
}

double hover_value(const Graph& graph, const PlotLayout& plot, ValueRange range) {
    const double fraction =
        plot.height > 0 ? static_cast<double>(graph.hover_y - plot.y0) / plot.height : 0.0;
    return range.max - fraction * (range.max - range.min);
}
