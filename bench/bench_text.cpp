// SPDX-License-Identifier: MIT
// Cost of text measurement, pixel lookup and text fitting on a real X
// connection. Every benchmark reports heap allocations and Xlib calls per
// iteration: a cache hit must show 0 of both.
//
// A private Xvfb is started for the run (found with -displayfd), so the
// benchmark needs no DISPLAY of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_styles.h"
#include "bench_support.h"
#include "toolkit/render/color.h"
#include "toolkit/render/context.h"
#include "toolkit/render/text.h"

namespace {

Display* bench_display = nullptr;

long xlib_calls() {
    const TextCacheCounters& c = text_cache_counters();
    return c.font_loads + c.width_measures + c.color_allocs;
}

// Runs the loop body and reports allocations and Xlib calls per iteration.
template <class Body>
void measured(benchmark::State& state, Body body) {
    const long allocations = bench::allocations();
    const long calls = xlib_calls();
    const unsigned long requests = NextRequest(bench_display);
    for (auto _ : state) body();
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/iter"] = static_cast<double>(bench::allocations() - allocations) / n;
    state.counters["xlib/iter"] = static_cast<double>(xlib_calls() - calls) / n;
    state.counters["requests/iter"] =
        static_cast<double>(NextRequest(bench_display) - requests) / n;
}

XFontStruct* bench_font() { return load_font_cached(bench_display, main_style_font); }

void set_caching(bool on) {
    if (on) {
        unsetenv("BRAMBLE_NO_CACHE");
    } else {
        setenv("BRAMBLE_NO_CACHE", "1", 1);
    }
    reset_text_caches_for_testing();
}

// ------------------------------------------------ benchmarks

void BM_TextWidthHit(benchmark::State& state) {
    set_caching(true);
    XFontStruct* font = bench_font();
    const std::string text = "kmalloc-rcl-512 cache objects";
    text_width(font, text);
    measured(state, [&] { benchmark::DoNotOptimize(text_width(font, text)); });
}
BENCHMARK(BM_TextWidthHit);

// A fresh string each time: lookup, XTextWidth, insertion, and a full
// clear every 8193 entries.
void BM_TextWidthMiss(benchmark::State& state) {
    set_caching(true);
    XFontStruct* font = bench_font();
    char text[32];
    unsigned long serial = 0;
    measured(state, [&] {
        const int length = std::snprintf(text, sizeof text, "row %lu", serial++);
        benchmark::DoNotOptimize(text_width(font, std::string_view(text, length)));
    });
}
BENCHMARK(BM_TextWidthMiss);

void BM_TextWidthUncached(benchmark::State& state) {
    set_caching(false);
    XFontStruct* font = bench_font();
    const std::string text = "kmalloc-rcl-512 cache objects";
    measured(state, [&] { benchmark::DoNotOptimize(text_width(font, text)); });
    set_caching(true);
}
BENCHMARK(BM_TextWidthUncached);

void BM_AllocPixelHit(benchmark::State& state) {
    set_caching(true);
    const int screen = DefaultScreen(bench_display);
    alloc_pixel(bench_display, screen, 45, 45, 48);
    measured(state,
             [&] { benchmark::DoNotOptimize(alloc_pixel(bench_display, screen, 45, 45, 48)); });
}
BENCHMARK(BM_AllocPixelHit);

// The application's "default" style on the bench display.
Style list_style(RenderContext& context) {
    context.display = bench_display;
    context.screen = DefaultScreen(bench_display);
    load_main_styles(context, nullptr);
    return find_style(context, "default");
}

// A 200-byte cache name, far wider than its column.
std::string long_name() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "ext4_inode";
    return text;
}

// Steady state of a list cell: a 200-byte name cut to 200 px on every
// repaint. Every candidate is a cache hit; the one allocation left is the
// returned string.
void BM_FitTextLongHit(benchmark::State& state) {
    set_caching(true);
    RenderContext context;
    const Style style = list_style(context);
    const std::string text = long_name();
    fit_text(style, text, 200);
    measured(state, [&] { benchmark::DoNotOptimize(fit_text(style, text, 200)); });
}
BENCHMARK(BM_FitTextLongHit);

// The first fit of that string: one measurement per removed byte.
void BM_FitTextLongCold(benchmark::State& state) {
    set_caching(true);
    RenderContext context;
    const Style style = list_style(context);
    const std::string text = long_name();
    measured(state, [&] {
        state.PauseTiming();
        reset_text_caches_for_testing();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fit_text(style, text, 200));
    });
}
BENCHMARK(BM_FitTextLongCold);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::XServer server("640x480x24");
    if (server.display == nullptr) {
        std::fprintf(stderr, "bench_text: could not start Xvfb\n");
        return 1;
    }
    bench_display = server.display;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reset_text_caches_for_testing();
    return 0;
}
