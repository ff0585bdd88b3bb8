// SPDX-License-Identifier: MIT
// How the controller's state reaches the main window's widgets: the
// graph's two series with their labels, and the list with its columns.
#pragma once

#include "app/watch.h"

struct Graph;
struct ListView;

// The list's five columns: CACHE 200, OBJECTS 100, OBJSIZE 100, BYTES 110,
// BAR 340 (pixels).
void set_cache_columns(ListView& list);
// The last 120 totals and largest-cache values, with their labels; the
// zoom goes back to showing every point.
void show_graph(Graph& graph, const WatchState& state);
// The state's rows under the five columns; selection and scroll back at
// the first row.
void show_rows(ListView& list, const WatchState& state);
// Whether show_rows would leave the list as it is but for the cells'
// texts: the same columns and as many rows, at the first row, selected.
bool shows_rows_like(const ListView& list, const WatchState& state);
