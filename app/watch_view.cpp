// SPDX-License-Identifier: MIT
#include "app/watch_view.h"

#include <iterator>

#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/list_view.h"

namespace {

// Copies the watch state into the graph and list widgets, replacing their former content each
// time. The column table here serves both to build the list and to check whether a list still has
// that shape.
struct ColumnSpec {
    const char* name;
    int width;
};
constexpr ColumnSpec cache_columns[] = {
    {"CACHE", 200}, {"OBJECTS", 100}, {"OBJSIZE", 100}, {"BYTES", 110}, {"BAR", 340},
};

constexpr Rgb total_color{200, 30, 30};
constexpr Rgb top_color{30, 120, 200};

}  // namespace

void set_cache_columns(ListView& list) {
    clear_columns(list);
    for (const ColumnSpec& c : cache_columns) add_column(list, c.name, c.width);
}

void show_graph(Graph& graph, const WatchState& state) {
    // Buffers kept from sample to sample: the series and labels are of the
    // same sizes every time once the history is full.
    static std::vector<double> values;
    // Being static, these are shared by every graph passed in.
    static std::vector<std::string> labels;
    clear_series(graph);
    kept_values(state.total_series, values);
    add_line_series(graph, "total MiB", total_color, values);
    // Refills the buffer that held the totals, so they must have been added to the graph before
    // this.
    kept_values(state.top_series, values);
    add_line_series(graph, "top cache MiB", top_color, values);
    x_labels_of(state, labels);
    set_x_labels(graph, labels);
}

void show_rows(ListView& list, const WatchState& state) {
    clear_rows(list);
    set_cache_columns(list);
    for (const WatchRow& row : state.rows) add_row(list, row_cells(row));
}

bool shows_rows_like(const ListView& list, const WatchState& state) {
    // The column count is compared first, because the loop below indexes cache_columns by the
    // list's own columns.
    if (list.selected != 0 || list.top_row != 0 || list.rows.size() != state.rows.size() ||
        list.columns.size() != std::size(cache_columns))
        return false;
    for (std::size_t c = 0; c < list.columns.size(); ++c) {
        if (list.columns[c].name != cache_columns[c].name ||
            list.columns[c].width != cache_columns[c].width)
            return false;
    }
    return true;
}
