// SPDX-License-Identifier: MIT
// Painting a Graph: gradient panel, y grid with 1-2-5 ticks, series, x
// labels, frame, legend, the crosshair readout and the outer rule.
//
// Only the visible index range is visited. The polyline points and the
// readout text live in buffers that keep their capacity, so a repaint in
// steady state allocates nothing.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/pen.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/graph_view.h"

namespace {

struct Pixels {
    unsigned long plot;
    unsigned long grid;
    unsigned long axis;
    unsigned long text;
};

// Everything one draw computes once and every step reads.
struct GraphDrawing {
    const Graph& graph;
    const Style& style;
    Pixels px;
    ValueRange range;
    PlotLayout plot;
    double step;     // x step
    long first;      // first visible index
    long end;        // end of the visible indices (exclusive)
    double visible;  // visible count
};

std::vector<DrawPoint>& point_buffer() {
    static std::vector<DrawPoint> points;
    return points;
}

std::string& readout_buffer() {
    static std::string text;
    return text;
}

// Every line of the graph is drawn with a pen it sets: the GC is shared,
// and a focused entry leaves its 2-pixel outline width in it, a series
// its own width, the hover line its dashes.
void pen(const Graph& g, unsigned long pixel, int width = 1, int style = LineSolid) {
    draw_pen(draw_target(g), Pen{pixel, width, style});
}

void clip_to_widget(const Graph& g) {
    clip_drawing(g, g.left, g.top, g.right - g.left, g.bottom - g.top);
}

// The plot with its frame line: the points next to a zoomed view lie
// outside it, and so do the lines towards them.
void clip_to_plot(const GraphDrawing& f) {
    clip_drawing(f.graph, f.plot.x0, f.plot.y0, f.plot.width + 1, f.plot.height + 1);
}

void line(const Graph& g, int x0, int y0, int x1, int y1) {
    draw_segment(draw_target(g), x0, y0, x1, y1);
}

int x_of(const GraphDrawing& f, long index) {
    return index_x(f.plot, f.graph.view_start, f.step, index);
}
int y_of(const GraphDrawing& f, double value) { return value_y(f.plot, f.range, value); }

// The indices of a series inside the view and inside its data.
long series_first(const GraphDrawing& f) { return std::max(f.first, 0L); }
long series_end(const GraphDrawing& f, std::size_t size) {
    return std::min(f.end, static_cast<long>(size));
}

int text_width_of(const Style& s, std::string_view text) { return text_width(s.font, text); }

FillEdge draw_background(const GraphDrawing& f) {
    const Graph& g = f.graph;
    draw_foreground(draw_target(g), f.px.plot);
    return fill_gradient_panel(
        draw_target(g), f.style, g.plot_color, bounds(g),
        PanelOptions{.gradient = true, .shadow_factor = 1.0, .white_means_style = true});
}

void draw_grid(const GraphDrawing& f, const Ticks& ticks) {
    const Graph& g = f.graph;
    for (int k = 0; k < ticks.count; ++k) {
        const double t = ticks.values[static_cast<std::size_t>(k)];
        const int y = y_of(f, t);
        pen(g, f.px.grid);
        line(g, f.plot.x0, y, f.plot.right(), y);
        const ValueText label = value_text(t);
        draw_text(g, f.style, f.px.text, f.plot.x0 - text_width_of(f.style, label.view()) - 6,
                  y + 4, label.view());
    }
}

void draw_line_series(const GraphDrawing& f, const Series& s) {
    const Graph& g = f.graph;
    std::vector<DrawPoint>& points = point_buffer();
    points.clear();
    const long stop = series_end(f, s.values.size());
    // As X will take them: 16-bit coordinates.
    for (long i = series_first(f); i < stop; ++i) {
        points.push_back(
            DrawPoint{static_cast<short>(x_of(f, i)),
                      static_cast<short>(y_of(f, s.values[static_cast<std::size_t>(i)]))});
    }
    if (points.size() < 2) return;  // a single point has no line to draw
    pen(g, widget_pixel(g, s.color), 2);
    draw_polyline(draw_target(g), points.data(), static_cast<int>(points.size()));
}

// Offset of a value below the plot top, as the candle body measures it.
int depth(const GraphDrawing& f, double value) {
    const double span = f.range.max - f.range.min;
    if (!(span != 0)) return 0;
    return static_cast<int>(
        std::clamp(std::trunc((f.range.max - value) / span * f.plot.height), -32768.0, 32767.0));
}

void draw_candle(const GraphDrawing& f, const Series& s, const Candle& c, int x) {
    const Graph& g = f.graph;
    pen(g, widget_pixel(g, c.close >= c.open ? s.up_color : s.down_color));
    line(g, x, y_of(f, c.high), x, y_of(f, c.low));
    if (s.kind == series_ohlc) {
        const int tick = std::max(1, static_cast<int>(f.step * 0.35));
        line(g, x - tick, y_of(f, c.open), x, y_of(f, c.open));
        line(g, x, y_of(f, c.close), x + tick, y_of(f, c.close));
        return;
    }
    const int body = std::max(1, static_cast<int>(f.step * 0.6));
    const int upper = depth(f, std::max(c.open, c.close));
    const int lower = depth(f, std::min(c.open, c.close));
    draw_fill(draw_target(g),
              Rect::sized(x - body / 2, f.plot.y0 + upper, body, std::max(1, lower - upper)),
              DrawNote::none);
}

void draw_candle_series(const GraphDrawing& f, const Series& s) {
    const long stop = series_end(f, s.candles.size());
    for (long i = series_first(f); i < stop; ++i) {
        draw_candle(f, s, s.candles[static_cast<std::size_t>(i)], x_of(f, i));
    }
}

void draw_series(const GraphDrawing& f) {
    for (const Series& s : f.graph.series) {
        if (is_candle_kind(s.kind)) {
            draw_candle_series(f, s);
        } else {
            draw_line_series(f, s);
        }
    }
}

// The first labelled step at or after 0.
long first_label(const GraphDrawing& f, long stride) {
    long i = f.first;
    if (i < 0) i += ((-i + stride - 1) / stride) * stride;
    return i;
}

void draw_x_axis(const GraphDrawing& f) {
    const Graph& g = f.graph;
    const int bottom = f.plot.bottom();
    pen(g, f.px.axis);
    line(g, f.plot.x0, bottom, f.plot.right(), bottom);

    const long stride = label_stride(f.plot.width, f.visible);
    const long labels = static_cast<long>(g.x_labels.size());
    for (long i = first_label(f, stride); i < f.end && i < labels; i += stride) {
        const int x = x_of(f, i);
        pen(g, f.px.axis);
        line(g, x, bottom, x, bottom + 4);
        const std::string& label = g.x_labels[static_cast<std::size_t>(i)];
        draw_text(g, f.style, f.px.text, x - text_width_of(f.style, label) / 2, bottom + 16, label);
    }
}

void draw_plot_frame(const GraphDrawing& f) {
    const Graph& g = f.graph;
    pen(g, f.px.axis);
    draw_rectangle(draw_target(g), f.plot.x0, f.plot.y0, f.plot.width, f.plot.height);
}

// "name last" for a series with data, else the bare name.
void legend_text(const Series& s, std::string& text) {
    text.assign(s.name);
    const bool candles = is_candle_kind(s.kind);
    if (candles ? s.candles.empty() : s.values.empty()) return;
    text.push_back(' ');
    text.append(value_text(candles ? s.candles.back().close : s.values.back()).view());
}

void draw_legend(const GraphDrawing& f) {
    const Graph& g = f.graph;
    std::string& text = readout_buffer();
    int y = g.top + 22;
    for (const Series& s : g.series) {
        pen(g, widget_pixel(g, s.color), 2);
        line(g, f.plot.x0 + 8, y - 4, f.plot.x0 + 26, y - 4);
        legend_text(s, text);
        draw_text(g, f.style, f.px.text, f.plot.x0 + 32, y, text);
        y += 16;
    }
}

void append_value(std::string& text, std::string_view prefix, double value) {
    text.append(prefix);
    text.append(value_text(value).view());
}

// The hover line: label, value at the pointer height, then each series'
// data at the index under the pointer.
void readout_text(const GraphDrawing& f, std::string& text) {
    const Graph& g = f.graph;
    long index = -1;
    const bool has_index = hover_index(g, f.plot, index);
    text.clear();
    if (has_index && index >= 0 && index < static_cast<long>(g.x_labels.size())) {
        text.append(g.x_labels[static_cast<std::size_t>(index)]);
    }
    append_value(text, "  v=", hover_value(g, f.plot, f.range));
    if (!has_index || index < 0) return;
    const auto k = static_cast<std::size_t>(index);
    for (const Series& s : g.series) {
        if (is_candle_kind(s.kind)) {
            if (k >= s.candles.size()) continue;
            const Candle& c = s.candles[k];
            append_value(text, "  O ", c.open);
            append_value(text, " H ", c.high);
            append_value(text, " L ", c.low);
            append_value(text, " C ", c.close);
        } else if (k < s.values.size()) {
            text.append("  ");
            text.append(s.name);
            append_value(text, " ", s.values[k]);
        }
    }
}

// Only while the pointer is inside the plot.
void draw_readout(const GraphDrawing& f) {
    const Graph& g = f.graph;
    pen(g, f.px.axis, 1, LineOnOffDash);
    line(g, g.hover_x, f.plot.y0, g.hover_x, f.plot.bottom());
    line(g, f.plot.x0, g.hover_y, f.plot.right(), g.hover_y);

    std::string& text = readout_buffer();
    readout_text(f, text);
    const int w = text_width_of(f.style, text);
    const int x = std::min(g.hover_x + 12, f.plot.right() - w - 10);
    draw_foreground(draw_target(g), f.px.plot);
    draw_fill(draw_target(g), Rect::sized(x, g.top + 12, w + 8, 16), DrawNote::none);
    pen(g, f.px.axis);
    draw_rectangle(draw_target(g), x, g.top + 12, w + 8, 16);
    draw_text(g, f.style, f.px.text, x + 4, g.top + 24, text);
}

// A rounded sprite carries its own outline; the plain panel gets a rule.
void draw_outer_frame(const GraphDrawing& f, FillEdge background) {
    const Graph& g = f.graph;
    pen(g, f.style.pixels[style_border]);
    if (background == FillEdge::outlined) return;
    draw_rectangle(draw_target(g), g.left, g.top, g.right - g.left, g.bottom - g.top,
                   Rect{g.left, g.top, g.right + 1, g.bottom + 1}, 0);
}

}  // namespace

void draw(Graph& g) {
    if (!g.visible) return;
    const Style style = draw_style(g);
    const Pixels px{widget_pixel(g, g.plot_color), widget_pixel(g, g.grid_color),
                    widget_pixel(g, g.axis_color), style.pixels[style_text]};
    const ValueRange range = value_range(g);
    const Ticks ticks = y_ticks(range);
    g.left_margin = left_margin_for(g, ticks, style.font);
    const GraphDrawing f{g,         style,          px,           range,           plot_layout(g),
                         x_step(g), first_index(g), end_index(g), visible_count(g)};

    const FillEdge background = draw_background(f);
    // Nothing lands outside the widget, where no repaint would clear it;
    // what lands inside is drawn by the server.
    clip_to_widget(g);
    draw_unknown(draw_target(g), bounds(g));
    draw_grid(f, ticks);
    clip_to_plot(f);
    draw_series(f);
    clip_to_widget(g);
    draw_x_axis(f);
    draw_plot_frame(f);
    draw_legend(f);
    if (hover_inside(g, f.plot)) {
        clip_to_plot(f);
        draw_readout(f);
    }
    unclip_drawing(g);
    draw_outer_frame(f, background);
    end_draw(g);
}
