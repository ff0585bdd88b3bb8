// SPDX-License-Identifier: MIT
// A chart of line and candle series over one shared point index, with a
// category label per index, a zoomable and pannable view, and a crosshair
// readout under the pointer.
//
// The view arithmetic (visible range, zoom, pan, drag, value range, x
// step) needs no X connection; the layout and tick rules the drawing
// shares with it are in graph_view.h.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/widgets/widget.h"

struct Candle {
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
};

// Every kind other than `line` holds candle data.
enum SeriesKind : int { series_line = 0, series_ohlc = 1, series_candles = 2 };

struct Series {
    std::string name;
    Rgb color{0, 100, 200};
    SeriesKind kind = series_line;
    std::vector<double> values;   // line data
    std::vector<Candle> candles;  // ohlc and candle data
    Rgb up_color{0, 150, 0};      // close at least open
    Rgb down_color{200, 30, 30};  // close below open
};

constexpr bool is_candle_kind(int kind) { return kind != series_line; }

// Told the new first visible index and visible count after each change.
using ViewChanged = std::function<void(double start, double count)>;

struct Graph : Widget {
    std::vector<Series> series;
    // The names' and values' storage of cleared series, which the next
    // added ones reuse: a live view replaces its series on every sample.
    std::vector<Series> spare_series;
    std::vector<std::string> x_labels;
    double view_start = 0;
    double view_count = 0;  // 0 or less, or more than the data: all points
    bool auto_range = true;
    double range_min = 0;
    double range_max = 1;
    int min_left_margin = 56;
    int left_margin = 56;  // recomputed by every draw; the pointer handling uses the last one
    int bottom_margin = 20;
    bool dragging = false;
    int drag_x = 0;
    double drag_view_start = 0;
    bool hover_valid = false;
    int hover_x = 0;
    int hover_y = 0;
    Rgb plot_color;
    Rgb grid_color;
    Rgb axis_color;
    ViewChanged on_view_changed;

    // Builds the demonstration content: 48 candles, their 5-point moving
    // average and 48 time labels.
    Graph(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
          int width, int height);
};

// ---- data

void add_line_series(Graph& graph, std::string_view name, Rgb color,
                     std::span<const double> values);
// Also returns the view to the whole range.
void clear_series(Graph& graph);
// Copies the labels over the old ones, in their storage.
void set_x_labels(Graph& graph, std::span<const std::string> labels);

// ---- derived quantities

// The most points any series holds (values or candles); 0 without series.
int point_count(const Graph& graph);
// view_count when it selects part of the data, else every point.
double visible_count(const Graph& graph);
// (right - left) - left_margin - 8.
int plot_width(const Graph& graph);
// Plot width per visible point (the plot width itself when none is visible).
double x_step(const Graph& graph);
// floor(view_start) and ceil(view_start + visible count), exclusive.
long first_index(const Graph& graph);
long end_index(const Graph& graph);

struct ValueRange {
    double min = 0;
    double max = 1;
};
// The y axis: the fixed range, or the visible data padded by 6 %
// (0 to 1 when nothing is visible).
ValueRange value_range(const Graph& graph);

// ---- view control

// Scales the visible count by `factor` (never below 5 points, never above
// the data), keeping the point at `anchor` (0 left edge .. 1 right edge of
// the visible window) in place.
void zoom_view(Graph& graph, double factor, double anchor);
inline constexpr double zoom_in_factor = 0.8;
inline constexpr double zoom_out_factor = 1.25;
// Moves by a tenth of the visible count: -1 left, +1 right.
void pan_view(Graph& graph, int direction);
void reset_view(Graph& graph);
void begin_drag(Graph& graph, int x);
// Dragging the pointer to the left shows later points.
void drag_view(Graph& graph, int x);
void end_drag(Graph& graph);
void set_hover(Graph& graph, int x, int y);

// ---- input as the main window routes it

// The pointer's place across the plot as a zoom anchor, 0 .. 1.
double wheel_anchor(const Graph& graph, int x);
// A press inside focuses the graph; the wheel zooms about the pointer and
// button 1 starts a drag. True for those three buttons.
bool press(Graph& graph, int x, int y, int button);
// "+"/"=", "-", "R"/"r"/Home, Left and Right, once focused and enabled.
bool key(Graph& graph, KeySym keysym);
// Records the hover position and pans while dragging.
void motion(Graph& graph, int x, int y);

// ---- drawing (graph_draw.cpp)

// Paints the whole widget; recomputes left_margin first.
void draw(Graph& graph);
