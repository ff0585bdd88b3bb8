// SPDX-License-Identifier: MIT
// Private memory over a long watch: the themed main window takes timed
// samples of the live /proc/slabinfo back to back (the quiet wait cut to
// nothing), each read, reported, pushed into the widgets and repainted
// as the event loop does, and the process's RssAnon is read at sample 500
// and at sample 6,000, and at its highest in between. Anything that keeps a little per sample (a
// cache without a bound, a string that only grows) shows as growth.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <algorithm>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/watch.h"
#include "bench_main_window.h"
#include "bench_support.h"
#include "toolkit/render/atlas.h"
#include "toolkit/render/shape_paint.h"
#include "toolkit/render/text.h"

namespace {

void BM_LongWatchRssAnon(benchmark::State& state) {
    static bench::XServer server;
    Display* d = server.display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    if (!bench::live_file_readable()) return state.SkipWithError("/proc/slabinfo cannot be read");

    bench::build_main_window_for("nord", d);
    bench::StdoutToNull quiet;
    long at_500 = 0, at_end = 0, peak = 0;
    const ShapeState& shapes = main_window.context.shapes;
    const long again_before = shape_parts_put_again(shapes);
    const long blended_before = shape_parts_blended(shapes);
    constexpr int samples = 6000;
    for (auto _ : state) {
        refresh_watch();  // the first sample, as at start-up: a live watch
        for (int i = 2; i <= samples; ++i) {
            take_timed_sample();
            XSync(d, False);
            bench::drain(d);
            if (i == 500) at_500 = bench::rss_anon_kb();
            if (i >= 500 && i % 50 == 0) peak = std::max(peak, bench::rss_anon_kb());
        }
        at_end = bench::rss_anon_kb();
    }
    state.counters["rss_anon_kb_500"] = double(at_500);
    state.counters["rss_anon_kb_6000"] = double(at_end);
    state.counters["growth_kb"] = double(at_end - at_500);
    // Highest at any 50th sample after the 500th: what the watch holds at
    // worst, whatever the phase of the cache's clearing at sample 6,000.
    state.counters["peak_growth_kb"] = double(peak - at_500);
    // Of the shape parts the samples' repaints drew, the share put again
    // from the repaint before (their plan, place and backdrop unchanged).
    const double again = double(shape_parts_put_again(shapes) - again_before);
    const double blended = double(shape_parts_blended(shapes) - blended_before);
    state.counters["parts_put_again_share"] = again + blended > 0 ? again / (again + blended) : 0;
    state.counters["width_cache_entries"] = double(width_cache_size());
    state.counters["width_cache_clears"] = double(text_cache_counters().width_cache_clears);
    // The shape images kept on the server after the watch: the pixmaps
    // there, the pieces they hold, and of those the ones the program keeps
    // a copy of (within RssAnon above).
    const AtlasStats atlas = atlas_stats(d);
    state.counters["atlas_pixmap_kib"] = double(atlas.pixmap_bytes) / 1024;
    state.counters["atlas_held_kib"] = double(atlas.held_bytes) / 1024;
    state.counters["atlas_copy_kib"] = double(atlas.copy_bytes) / 1024;
    state.counters["atlas_hits"] = double(atlas.hits);
    state.counters["atlas_misses"] = double(atlas.misses);
    state.counters["atlas_evictions"] = double(atlas.evictions);
}
BENCHMARK(BM_LongWatchRssAnon)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
