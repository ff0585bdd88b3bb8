// SPDX-License-Identifier: MIT
// A report-view list draw of the main window's cache list (11 rows in
// view) holding 11, 100 and 10000 rows: the cost must not grow with the
// rows out of view. Plain and under a theme (shaded header panels).
#include <string>

#include "app/main_styles.h"
#include "app/watch_view.h"
#include "bench_widgets.h"
#include "toolkit/widgets/list_view.h"

namespace {

void BM_ListReport(benchmark::State& state) {
    bench::WidgetWindow& w = bench::widget_window();
    if (w.display == nullptr) return state.SkipWithError("no Xvfb");
    bench::select_theme(state.range(1) ? "github-dark" : nullptr);
    ListView list(w.display, w.screen, w.window, w.gc, &w.context, 20, 300, 920, 230);
    apply_list_theme(list, current_theme);
    clear_rows(list);
    set_cache_columns(list);
    const auto rows = state.range(0);
    for (long i = 0; i < rows; ++i) {
        // Every fifth name is too long for its column and is shortened.
        std::string name = i % 5 == 0 ? "kmalloc-rcl-cache-with-a-long-name-" : "kmalloc-";
        name += std::to_string(i);
        add_row(list, {name, std::to_string(1000 + i), "512", std::to_string(4 * i) + "K",
                       std::string(static_cast<std::size_t>(40 - i % 40), '#')});
    }
    list.selected = 3;
    bench::measure_draws(state, [&] { draw(list); });
}
BENCHMARK(BM_ListReport)->ArgNames({"rows", "themed"})->ArgsProduct({{11, 100, 10000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
