// Pushes the controller's state into the main window's widgets.
#include "app/main_window.h"
#include "app/watch.h"

void show_status_text(std::string_view text) { set_status_text(std::string(text)); }
void show_top_cache_text(std::string_view) {}
void show_summary_text(std::string_view) {}
void show_graph(const WatchState&) {}
void show_rows(const WatchState&) {}
