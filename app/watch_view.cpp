// Pushes the controller's state into the main window's widgets: the three
// text lines, the graph's two series with their labels, and the list.
#include "app/watch.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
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

void show_text(Label* label, std::string_view text) {
    if (label != nullptr) set_text(*label, text);
}

}  // namespace

void show_status_text(std::string_view text) { show_text(watch_view.status_label, text); }
void show_top_cache_text(std::string_view text) { show_text(watch_view.top_cache_label, text); }
void show_summary_text(std::string_view text) { show_text(watch_view.summary_label, text); }

void set_cache_columns(ListView& list) {
    clear_columns(list);
    for (const ColumnSpec& c : cache_columns) add_column(list, c.name, c.width);
}

void show_graph(const WatchState& state) {
    Graph* graph = watch_view.graph;
    if (graph == nullptr) return;
    clear_series(*graph);
    add_line_series(*graph, "total MiB", total_color, kept_values(state.total_series));
    add_line_series(*graph, "top cache MiB", top_color, kept_values(state.top_series));
    set_x_labels(*graph, x_labels_of(state));
}

void show_rows(const WatchState& state) {
    ListView* list = watch_view.cache_list;
    if (list == nullptr) return;
    clear_rows(*list);
    set_cache_columns(*list);
    for (const WatchRow& row : state.rows) add_row(*list, row_cells(row));
}
