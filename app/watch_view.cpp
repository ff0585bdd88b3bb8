// SPDX-License-Identifier: MIT
#include "app/watch_view.h"

#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/list_view.h"

namespace {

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
    clear_series(graph);
    add_line_series(graph, "total MiB", total_color, kept_values(state.total_series));
    add_line_series(graph, "top cache MiB", top_color, kept_values(state.top_series));
    set_x_labels(graph, x_labels_of(state));
}

void show_rows(ListView& list, const WatchState& state) {
    clear_rows(list);
    set_cache_columns(list);
    for (const WatchRow& row : state.rows) add_row(list, row_cells(row));
}
