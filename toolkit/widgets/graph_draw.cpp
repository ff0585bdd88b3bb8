// SPDX-License-Identifier: MIT
// Painting a Graph: gradient panel, y grid with 1-2-5 ticks, series, x
// labels, frame, legend, the crosshair readout and the outer rule.
//
// Only the visible index range is visited. The polyline points and the
// readout text live in buffers that keep their capacity, so a repaint in
// steady state allocates nothing.
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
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

unsigned dimension(int size) { return static_cast<unsigned>(std::max(size, 0)); }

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

// How far a series line may reach past its points, at most: half its
// 2-pixel pen, and the point of a mitred join, which X draws for turns of
// down to 11 degrees (about 10.4 pixels past the point at 11 degrees).
constexpr int line_reach = 12;
// Past a point where the line ends, or goes on nearly straight: half the
// pen, with a pixel either way for where the edge pixels fall.
constexpr int straight_reach = 3;

// How far the 2-pixel line through a, b and c may reach past b. A mitre's
// point lies half the pen over sin(turn / 2) past b; sharper than 11
// degrees, X bevels the join, which keeps to half the pen. Near that
// limit either is allowed for, and a repeated point (whose join X may
// draw either way) takes the widest reach.
int join_reach(XPoint a, XPoint b, XPoint c) {
    const double ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    const double uu = ux * ux + uy * uy, vv = vx * vx + vy * vy, uv = ux * vx + uy * vy;
    if (uu == 0 || vv == 0) return line_reach;
    // Turns wider than 120 degrees mitre within 1.16 pixels: most joins.
    if (uv < 0 && 4 * uv * uv >= uu * vv) return straight_reach;
    const double cos_turn = std::clamp(uv / std::sqrt(uu * vv), -1.0, 1.0);
    const double sin_half = std::sqrt((1 - cos_turn) / 2);
    constexpr double sin_half_limit = 0.0958;  // sin(5.5 degrees)
    if (sin_half < 0.9 * sin_half_limit) return straight_reach;
    const double mitre = 1 / std::max(sin_half, 0.9 * sin_half_limit);
    return std::min(line_reach, static_cast<int>(std::ceil(mitre)) + 2);
}

// The band a line series covers: each point widened by how far its join
// reaches, within the plot it is clipped to; empty with fewer than two
// points. The points are the ones draw_line_series sends.
Rect line_band(const GraphDrawing& f, const Series& s) {
    const long first = series_first(f), stop = series_end(f, s.values.size());
    if (stop - first < 2) return {};
    auto point = [&](long i) {
        return XPoint{static_cast<short>(x_of(f, i)),
                      static_cast<short>(y_of(f, s.values[static_cast<std::size_t>(i)]))};
    };
    const XPoint start = point(first), end = point(stop - 1);
    // A line that ends where it starts joins there too.
    const bool closed = start.x == end.x && start.y == end.y;
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    XPoint before = start, here = start;
    for (long i = first; i < stop; ++i) {
        const XPoint next = i + 1 < stop ? point(i + 1) : here;
        int reach = straight_reach;
        if (i > first && i + 1 < stop) {
            reach = join_reach(before, here, next);
        } else if (closed) {
            reach = line_reach;
        }
        box = united(box, widened(Rect{here.x, here.y, here.x + 1, here.y + 1}, reach));
        before = here;
        here = next;
    }
    return intersect(box, Rect{f.plot.x0, f.plot.y0, f.plot.right() + 1, f.plot.bottom() + 1});
}

// The legend's lines and texts, as draw_legend places them.
Rect legend_area(const GraphDrawing& f) {
    const Graph& g = f.graph;
    std::string& text = readout_buffer();
    Rect area{};
    int y = g.top + 22;
    for (const Series& s : g.series) {
        legend_text(s, text);
        const int x = f.plot.x0 + 32;
        Rect r{f.plot.x0 + 8 - 2, y - 4 - 2, f.plot.x0 + 26 + 2, y - 4 + 2};
        if (f.style.font != nullptr) {
            const XCharStruct& ink = f.style.font->max_bounds;
            r = united(r, Rect{x - ink.width, y - ink.ascent,
                               x + text_width_of(f.style, text) + ink.width, y + ink.descent});
        }
        area = covering(area, r);
        y += 16;
    }
    return area;
}

// The tick marks, as one strip, and the ink of each x label, as
// draw_x_axis places them: they move along with the data, while the axis
// line (as long as the plot) and the panel's rounded edge around it stay.
// Kept apart, the labels' areas leave out the stretches between them.
void note_x_axis(const GraphDrawing& f, GraphFootprint& out) {
    const Graph& g = f.graph;
    const Rect widget = bounds(g);
    const int bottom = f.plot.bottom();
    const XCharStruct* ink = f.style.font ? &f.style.font->max_bounds : nullptr;
    const long stride = label_stride(f.plot.width, f.visible);
    const long labels = static_cast<long>(g.x_labels.size());
    for (long i = first_label(f, stride); i < f.end && i < labels; i += stride) {
        const int x = x_of(f, i);
        out.ticks = covering(out.ticks, intersect(Rect{x, bottom, x + 1, bottom + 5}, widget));
        const std::string& label = g.x_labels[static_cast<std::size_t>(i)];
        if (ink == nullptr || label.empty()) continue;
        const int tw = text_width_of(f.style, label);
        const int left = x - tw / 2;
        const Rect box = intersect(Rect{left - ink->width, bottom + 16 - ink->ascent,
                                        left + tw + ink->width, bottom + 16 + ink->descent},
                                   widget);
        if (box.empty()) continue;
        if (out.x_label_count < GraphFootprint::max_x_labels) {
            out.x_labels[out.x_label_count++] = box;
        } else {
            Rect& last = out.x_labels[GraphFootprint::max_x_labels - 1];
            last = covering(last, box);
        }
    }
}

// The old and new places of the x labels, from left to right, those that
// overlap taken as one. Answers how many it wrote.
int x_label_changes(const GraphFootprint& a, const GraphFootprint& b, Rect* out) {
    Rect boxes[2 * GraphFootprint::max_x_labels];
    int count = 0;
    for (int i = 0; i < a.x_label_count; ++i) boxes[count++] = a.x_labels[i];
    for (int i = 0; i < b.x_label_count; ++i) boxes[count++] = b.x_labels[i];
    std::sort(boxes, boxes + count, [](const Rect& l, const Rect& r) { return l.x0 < r.x0; });
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (written > 0 && !intersect(out[written - 1], boxes[i]).empty()) {
            out[written - 1] = united(out[written - 1], boxes[i]);
        } else {
            out[written++] = boxes[i];
        }
    }
    return written;
}

}  // namespace

GraphFootprint graph_footprint(Graph& g) {
    GraphFootprint out;
    if (!g.visible || g.ctx == nullptr || g.series.size() > GraphFootprint::max_series) return out;
    for (const Series& s : g.series) {
        if (is_candle_kind(s.kind)) return out;
    }
    const Style style = draw_style(g);
    const ValueRange range = value_range(g);
    const Ticks ticks = y_ticks(range);
    const int margin = g.left_margin;
    g.left_margin = left_margin_for(g, ticks, style.font);
    const GraphDrawing f{g,         style,          Pixels{},     range,           plot_layout(g),
                         x_step(g), first_index(g), end_index(g), visible_count(g)};
    out.comparable = !hover_inside(g, f.plot);
    out.tick_count = ticks.count;
    for (int k = 0; k < ticks.count; ++k) {
        out.tick_values[static_cast<std::size_t>(k)] = ticks.values[static_cast<std::size_t>(k)];
        out.tick_rows[static_cast<std::size_t>(k)] = y_of(f, ticks.values[static_cast<std::size_t>(k)]);
    }
    out.plot = f.plot;
    out.series_count = static_cast<int>(g.series.size());
    for (int i = 0; i < out.series_count; ++i)
        out.lines[i] = line_band(f, g.series[static_cast<std::size_t>(i)]);
    out.legend = legend_area(f);
    note_x_axis(f, out);
    g.left_margin = margin;
    return out;
}

int graph_changes(const Graph& g, const GraphFootprint& a, const GraphFootprint& b, Rect* out) {
    const bool same_layout =
        a.comparable && b.comparable && a.tick_count == b.tick_count &&
        a.tick_values == b.tick_values && a.tick_rows == b.tick_rows &&
        a.plot.x0 == b.plot.x0 && a.plot.y0 == b.plot.y0 && a.plot.width == b.plot.width &&
        a.plot.height == b.plot.height && a.series_count == b.series_count;
    if (!same_layout) {
        out[0] = bounds(g);
        return 1;
    }
    int count = 0;
    for (int i = 0; i < a.series_count; ++i) {
        if (const Rect band = covering(a.lines[i], b.lines[i]); !band.empty()) out[count++] = band;
    }
    if (const Rect legend = covering(a.legend, b.legend); !legend.empty()) out[count++] = legend;
    if (const Rect ticks = covering(a.ticks, b.ticks); !ticks.empty()) out[count++] = ticks;
    return count + x_label_changes(a, b, out + count);
}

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
