// SPDX-License-Identifier: MIT
// The graph's record, its demonstration content, the data operations and
// the input the main window routes to it.
#include "toolkit/widgets/graph.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

// The same values as XK_Home, XK_Left and XK_Right.
constexpr KeySym key_home = 0xFF50;
constexpr KeySym key_left = 0xFF51;
constexpr KeySym key_right = 0xFF53;

// The demonstration's pseudo-random numbers in [0, 1]: a 32-bit linear
// congruential generator, so the content is the same on every start.
struct DemoRandom {
    std::uint32_t state = 12345;
    double next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 30, because the low bits of such a generator repeat after short
        // periods. The largest value, 32767, gives exactly 1.
        return static_cast<double>((state >> 16) & 0x7FFF) / 32767.0;
    }
};

std::vector<Candle> demo_candles() {
    DemoRandom random;
    std::vector<Candle> candles;
    double open = 100;
    // The count matches demo_labels, which steps from 570 to 1980 by 30 and so also yields 48
    // entries.
    for (int i = 0; i < 48; ++i) {
        Candle c;
        c.open = open;
        // The step lies between -1.84 and 2.16, so prices drift slightly upwards. Three numbers
        // are drawn per candle, for close, high and low; another order would change the content.
        c.close = open + (random.next() - 0.46) * 4;
        c.high = std::max(c.open, c.close) + random.next() * 1.2;
        c.low = std::min(c.open, c.close) - random.next() * 1.2;
        candles.push_back(c);
        open = c.close;
    }
    return candles;
}

// Mean of the closes of candles i-4 .. i that exist.
std::vector<double> moving_average(const std::vector<Candle>& candles) {
    std::vector<double> average;
    for (std::size_t i = 0; i < candles.size(); ++i) {
        // Early candles average what there is: i = 2 takes candles 0 to 2 and divides by 3, while
        // i = 10 takes 6 to 10.
        const std::size_t first = i >= 4 ? i - 4 : 0;
        double sum = 0;
        for (std::size_t j = first; j <= i; ++j) sum += candles[j].close;
        average.push_back(sum / static_cast<double>(i - first + 1));
    }
    return average;
}

// 9:30, 10:00, ... 33:00: half-hour steps that run on past midnight.
std::vector<std::string> demo_labels() {
    std::vector<std::string> labels;
    for (int minutes = 570; minutes <= 1980; minutes += 30) {
        char text[16];
        std::snprintf(text, sizeof text, "%d:%02d", minutes / 60, minutes % 60);
        labels.emplace_back(text);
    }
    return labels;
}

}  // namespace

Graph::Graph(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_, int x,
             int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, ctx_, x, y, width, height, "XGraph", "Graph"),
      plot_color(theme_color(slot_background, {255, 255, 255})),
      grid_color(theme_color(slot_border, {225, 225, 225})),
      axis_color(theme_color(slot_muted, {150, 150, 150})) {
    Series demo;
    demo.name = "DEMO";
    demo.color = Rgb{60, 60, 60};
    demo.kind = series_candles;
    demo.candles = demo_candles();
    // Computed before demo is moved into the list, which takes its candles away.
    const std::vector<double> average = moving_average(demo.candles);
    series.push_back(std::move(demo));
    add_line_series(*this, "MA(5)", Rgb{230, 126, 34}, average);
    x_labels = demo_labels();
}

// Takes over the name and value buffers of a series set aside by clear_series, if there is one.
// Assigning into them reuses their capacity, so clearing and refilling a graph need not allocate
// anew. The values are copied before the list grows, so they may come from a series already in the
// graph.
void add_line_series(Graph& graph, std::string_view name, Rgb color,
                     std::span<const double> values) {
    Series s;
    if (!graph.spare_series.empty()) {
        s.name.swap(graph.spare_series.back().name);
        s.values.swap(graph.spare_series.back().values);
        graph.spare_series.pop_back();
    }
    s.name.assign(name);
    s.color = color;
    s.values.assign(values.begin(), values.end());
    graph.series.push_back(std::move(s));
}

// Only the name and value buffers are set aside; candles are dropped with their series. The view
// range is reset because it referred to the removed data.
void clear_series(Graph& graph) {
    for (Series& s : graph.series) {
        Series spare;
        spare.name.swap(s.name);
        spare.values.swap(s.values);
        graph.spare_series.push_back(std::move(spare));
    }
    graph.series.clear();
    graph.view_start = 0;
    graph.view_count = 0;
}

void set_x_labels(Graph& graph, std::span<const std::string> labels) {
    // assign may not be given the vector's own elements: labels taken
    // from them are copied out first.
    const std::string* own = graph.x_labels.data();
    // Comparing unrelated pointers with < has no specified result; std::less orders them
    // consistently.
    const std::less<const std::string*> before;
    if (!labels.empty() && !before(labels.data(), own) &&
        before(labels.data(), own + graph.x_labels.size())) {
        // The new vector is complete before it replaces the old one, so the source labels live
        // until they are copied.
        graph.x_labels = std::vector<std::string>(labels.begin(), labels.end());
        return;
    }
    graph.x_labels.assign(labels.begin(), labels.end());
}

// Gives the pointer's place across the plot as a fraction, for zooming around it. With left 0, a
// left margin of 40 and a plot width of 200, x = 90 gives 0.25. A pointer over a margin is held to
// the nearer end, and a plot without width gives 0 instead of dividing by it.
double wheel_anchor(const Graph& graph, int x) {
    const int pw = plot_width(graph);
    if (pw <= 0) return 0;
    const double a = static_cast<double>(x - (graph.left + graph.left_margin)) / pw;
    return std::clamp(a, 0.0, 1.0);
}

bool press(Graph& graph, int x, int y, int button) {
    if (!graph.visible || !contains(graph, x, y) || !graph.enabled) return false;
    // Focus is taken before the button is looked at, so a button that ends in false below still
    // focuses the graph.
    graph.focused = true;
    switch (button) {
        case 1: begin_drag(graph, x); return true;
        // X reports wheel steps as presses of buttons 4 (up) and 5 (down).
        case 4: zoom_view(graph, zoom_in_factor, wheel_anchor(graph, x)); return true;
        case 5: zoom_view(graph, zoom_out_factor, wheel_anchor(graph, x)); return true;
        default: return false;
    }
}

bool key(Graph& graph, KeySym keysym) {
    if (!graph.focused || !graph.enabled) return false;
    switch (keysym) {
        case '+':
        // Keysyms of Latin-1 characters equal their codes, so character literals serve as cases.
        // Keys have no pointer position, so they zoom around the middle, 0.5.
        case '=': zoom_view(graph, zoom_in_factor, 0.5); return true;
        case '-': zoom_view(graph, zoom_out_factor, 0.5); return true;
        case 'R':
        case 'r':
        case key_home: reset_view(graph); return true;
        case key_left: pan_view(graph, -1); return true;
        case key_right: pan_view(graph, +1); return true;
        default: return false;
    }
}

// The hover position is updated during a drag as well; the view moves only between a press of
// button 1 and the end of the drag.
void motion(Graph& graph, int x, int y) {
    set_hover(graph, x, y);
    if (graph.dragging) drag_view(graph, x);
}
