// SPDX-License-Identifier: MIT
// What the widget benchmarks share: a private Xvfb with the tests' window
// of the main window's size and styles, a theme switch, and a loop that
// reports allocations and X requests per draw.
#pragma once

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <malloc.h>

#include "bench_support.h"
#include "framework/theme.h"
#include "harness/styled_window.h"
#include "toolkit/render/shapes.h"

namespace bench {

// The tests' StyledWindow, 960x680, on a server of the benchmark's own.
struct WidgetWindow : StyledWindow {
    XServer x;

    WidgetWindow() {
        // The shaded panels' read-back buffers (up to ~900 KB) come from
        // the heap rather than a fresh mapping per draw, as in the shapes
        // benchmark; otherwise page faults swamp what is measured.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        if (x.display != nullptr) open_styled_window(*this, x.display, 960, 680);
    }
};

inline WidgetWindow& widget_window() {
    static WidgetWindow w;
    return w;
}

// Selects a theme (null: none) with its metrics and reloads the styles.
inline void select_theme(const char* name) {
    current_theme = name ? find_theme(name) : nullptr;
    style_metrics = default_style_metrics;
    apply_theme_style(current_theme);
    load_styles(widget_window());
}

// Draws once outside the measurement (the first frame fills the caches),
// then times draw + a round trip, so the server's work is counted.
template <class Draw>
void measure_draws(benchmark::State& state, Draw draw) {
    WidgetWindow& w = widget_window();
    draw();
    XSync(w.display, False);
    const long allocations_before = allocations();
    const unsigned long requests_before = NextRequest(w.display);
    for (auto _ : state) {
        draw();
        XSync(w.display, False);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/draw"] = static_cast<double>(allocations() - allocations_before) / n;
    // Less the XSync of each iteration.
    state.counters["requests/draw"] =
        static_cast<double>(NextRequest(w.display) - requests_before) / n - 1;
}

}  // namespace bench
