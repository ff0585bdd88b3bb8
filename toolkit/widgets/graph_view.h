// SPDX-License-Identifier: MIT
// The graph's plot geometry, y ticks and number formatting: the pure
// arithmetic the drawing and the pointer handling share. Nothing here
// talks to the X server.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/widgets/graph.h"

// The plot rectangle inside the widget, for the graph's current left margin.
struct PlotLayout {
    int x0 = 0;  // left + left_margin
    int y0 = 0;  // top + 6
    int width = 0;
    int height = 0;
    int right() const { return x0 + width; }
    int bottom() const { return y0 + height; }
};
PlotLayout plot_layout(const Graph& graph);

// 1-2-5 rounding of a sixth of the range.
double nice_step(double range);

// Two decimals with the trailing zeros (and a bare point) removed, in the
// C locale: 1234.5, 100, 0.25, and "-0" for -0.001.
std::string format_value(double value);

// The same text in a fixed buffer, for the drawing's steady state, which
// must not allocate. Large enough for any double in fixed notation.
struct ValueText {
    char data[328];  // the first `size` bytes are the text
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};
ValueText value_text(double value);

// The y tick values: ceil(min / step) * step, then each previous value
// plus the step, while at most max. Bounded, so a range too narrow for
// its magnitude (where adding the step no longer moves the value) ends
// instead of looping forever.
struct Ticks {
    static constexpr int capacity = 32;
    double step = 0;
    int count = 0;
    std::array<double, capacity> values{};
};
Ticks y_ticks(ValueRange range);

// Widest tick label (8 pixels per byte without a font) plus 14, or 14
// without ticks; at least min_left_margin; above a third of the widget
// width, the larger of min_left_margin and that third.
int left_margin_for(const Graph& graph, const Ticks& ticks, const XFontStruct* font);

// Window pixel of a value and of a point index (the middle of its slot).
// Both are clamped to the 16-bit range X coordinates travel in.
int value_y(const PlotLayout& plot, ValueRange range, double value);
int index_x(const PlotLayout& plot, double view_start, double step, long index);

// Every how many points an x label is drawn: the plot holds a label per
// 90 pixels (one below 180 pixels).
long label_stride(int plot_width, double visible_count);

// Whether the pointer is over the plot, edges included.
bool hover_inside(const Graph& graph, const PlotLayout& plot);

// The point index under the hover position; false when the x step is not
// positive.
bool hover_index(const Graph& graph, const PlotLayout& plot, long& index);
// The value at the hover height.
double hover_value(const Graph& graph, const PlotLayout& plot, ValueRange range);

