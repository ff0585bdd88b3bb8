// SPDX-License-Identifier: MIT
// Cost of the shaded panel on a window: repainting it from the cache
// (read back, blend, put) against the bare read-back and put of the same
// area. Its rasterising and blend alone are in bench_shape_core.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "bench_support.h"
#include "toolkit/render/shapes.h"

namespace {

constexpr Rgb top{40, 46, 55};
constexpr Rgb bottom{21, 26, 32};
constexpr Rgb border{48, 54, 61};

// A private Xvfb and one mapped 960x680 window, as the program opens it.
struct Server {
    bench::XServer x;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    RenderContext context;  // the window's, as the program keeps it

    Server() {
        // Image buffers (~900 KB each way) come from the heap, not from a
        // fresh mapping per request. Otherwise glibc's adaptive mmap
        // threshold makes both sides pay page faults or not depending on
        // which benchmark ran first, and the faults swamp what is measured.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        if (x.display == nullptr) return;
        display = x.display;
        window = bench::map_filled_window(display, 20, 20, 960, 680, 0x0D1117);
        gc = DefaultGC(display, DefaultScreen(display));
        context.display = display;
        context.window = window;
        context.screen = DefaultScreen(display);
        context.gc = gc;
    }

    // The graph panel at (20, 20), with the full shadow.
    bool paint_panel() {
        return paint_rounded_sprite(context.target(), Rect{20, 20, 940, 210},
                                    SpriteLook{18, top, bottom, border, 1.0, std::nullopt});
    }
};

Server& server() {
    static Server s;
    return s;
}

void use_dark_theme_metrics() {
    style_metrics = default_style_metrics;
    style_metrics.rounded_style = true;
    style_metrics.shadow_alpha = 0.45;
    style_metrics.backdrop_rgb = Rgb{13, 17, 23};
}

// One cached panel: read back, blend, put. With `first_in_frame` every
// panel opens a frame of its own and pays for learning the window size
// (one round trip); otherwise all are later shapes of one open frame and
// reuse it.
void cached_panel_repaint(benchmark::State& state, bool first_in_frame) {
    Server& x = server();
    if (x.display == nullptr) return state.SkipWithError("Xvfb did not start");
    use_dark_theme_metrics();
    auto paint = [&] { return x.paint_panel(); };
    if (!paint()) return state.SkipWithError("sprite not drawn");
    XSync(x.display, False);
    const long before = bench::allocations();
    std::optional<RepaintScope> shared;
    if (!first_in_frame) shared.emplace(x.context.shapes, x.context.frame);
    for (auto _ : state) {
        std::optional<RepaintScope> own;
        if (first_in_frame) own.emplace(x.context.shapes, x.context.frame);
        paint();
        XSync(x.display, False);
    }
    state.counters["allocs_per_repaint"] =
        benchmark::Counter(double(bench::allocations() - before) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * 960 * 234);
}
void BM_CachedPanelRepaint(benchmark::State& state) { cached_panel_repaint(state, true); }
BENCHMARK(BM_CachedPanelRepaint)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_CachedPanelRepaintSizeKnown(benchmark::State& state) { cached_panel_repaint(state, false); }
BENCHMARK(BM_CachedPanelRepaintSizeKnown)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareGetImagePutImage(benchmark::State& state) {
    Server& x = server();
    if (x.display == nullptr) return state.SkipWithError("Xvfb did not start");
    for (auto _ : state) {
        XImage* image = XGetImage(x.display, x.window, 0, 0, 960, 234, AllPlanes, ZPixmap);
        XPutImage(x.display, x.window, x.gc, image, 0, 0, 0, 0, 960, 234);
        XDestroyImage(image);
        XSync(x.display, False);
    }
    state.SetItemsProcessed(state.iterations() * 960 * 234);
}
BENCHMARK(BM_BareGetImagePutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A panel (first of its frame, then a later one) and the bare read-back
// and put of the same area, alternated within every iteration so that
// the server's drifting speed weighs the same on each; read the ratios.
void BM_PanelVsBareInterleaved(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Server& x = server();
    if (x.display == nullptr) return state.SkipWithError("Xvfb did not start");
    use_dark_theme_metrics();
    auto paint = [&] {
        x.paint_panel();
        XSync(x.display, False);
    };
    auto bare = [&] {
        XImage* image = XGetImage(x.display, x.window, 0, 0, 944, 234, AllPlanes, ZPixmap);
        XPutImage(x.display, x.window, x.gc, image, 0, 0, 0, 0, 944, 234);
        XDestroyImage(image);
        XSync(x.display, False);
    };
    paint();
    double first = 0, later = 0, plain = 0;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (auto _ : state) {
        Clock::time_point t1, t2;
        const auto t0 = Clock::now();
        {
            RepaintScope scope(
                x.context.shapes,
                x.context.frame);  // the first panel learns the size, the second reuses it
            paint();
            t1 = Clock::now();
            paint();
            t2 = Clock::now();
        }
        bare();
        const auto t3 = Clock::now();
        first += seconds(t0, t1);
        later += seconds(t1, t2);
        plain += seconds(t2, t3);
    }
    state.counters["first_ratio"] = first / plain;
    state.counters["later_ratio"] = later / plain;
    state.counters["bare_us"] = plain / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_PanelVsBareInterleaved)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
