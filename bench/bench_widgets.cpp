// SPDX-License-Identifier: MIT
// Cost of one draw of each widget kind on a real X connection, without a
// theme (plain X fills and outlines) and with one (shaded sprites blended
// over the read-back window). Besides the time, every benchmark reports
// per draw, once the caches are warm:
//   allocs      C++ heap allocations
//   requests    X requests queued (XNextRequest before and after)
//   round_trips draws that waited for a reply from the server: the last
//               request the server is known to have processed moves only
//               when a reply (or event) is read
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_styles.h"
#include "bench_support.h"
#include "framework/theme.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"

namespace {

Display* bench_display = nullptr;
Window bench_window = 0;

constexpr int warm_up_draws = 8;
constexpr long sync_every = 1000;

unsigned long packed(Rgb c) {
    return static_cast<unsigned long>((c.red << 16) | (c.green << 8) | c.blue);
}

// The theme (or none) selected as the option parser leaves it, the window
// cleared to its background, and the main window's "default" style.
struct Scene {
    RenderContext ctx;

    explicit Scene(const char* theme) {
        unsetenv("BRAMBLE_ROUNDED");
        style_metrics = default_style_metrics;
        current_theme = theme ? find_theme(theme) : nullptr;
        apply_theme_style(current_theme);
        GC gc = DefaultGC(bench_display, DefaultScreen(bench_display));
        XSetForeground(
            bench_display, gc,
            packed(pick_color(current_theme ? &current_theme->colors[slot_background] : nullptr,
                              {255, 255, 255})));
        XFillRectangle(bench_display, bench_window, gc, 0, 0, 480, 320);
        ctx.display = bench_display;
        ctx.window = bench_window;
        ctx.screen = DefaultScreen(bench_display);
        ctx.gc = gc;
        load_main_styles(ctx, current_theme);
        XSync(bench_display, False);
    }
    ~Scene() {
        current_theme = nullptr;
        style_metrics = default_style_metrics;
    }

    template <class Kind>
    Kind make(int x, int y, int w, int h) {
        return Kind(ctx.display, ctx.screen, ctx.window, ctx.gc, &ctx, x, y, w, h);
    }
};

const char* theme_arg(const benchmark::State& state) { return state.range(0) ? "nord" : nullptr; }

template <class Kind>
void measure_draws(benchmark::State& state, const Kind& widget) {
    for (int i = 0; i < warm_up_draws; ++i) draw(widget);
    XSync(bench_display, False);
    const long allocations = bench::allocations();
    const unsigned long first_request = XNextRequest(bench_display);
    long round_trips = 0;
    long draws = 0;
    for (auto _ : state) {
        const unsigned long known = XLastKnownRequestProcessed(bench_display);
        draw(widget);
        if (XLastKnownRequestProcessed(bench_display) != known) ++round_trips;
        // Xlib itself waits for a reply once 65535 requests went without
        // one, to keep its sequence numbers straight; a sync between draws
        // now and then keeps that round trip, which is not the widget's,
        // out of the count (and out of the time).
        if (++draws % sync_every == 0) {
            state.PauseTiming();
            XSync(bench_display, False);
            state.ResumeTiming();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(bench::allocations() - allocations) / n;
    // Less the syncs (one request each) made between draws.
    const double syncs = static_cast<double>(draws / sync_every);
    state.counters["requests"] =
        (static_cast<double>(XNextRequest(bench_display) - first_request) - syncs) / n;
    state.counters["round_trips"] = static_cast<double>(round_trips) / n;
    XSync(bench_display, False);
    state.SetLabel(theme_arg(state) ? "nord" : "no theme");
}

// A caption as the main window's labels have them.
void BM_DrawLabel(benchmark::State& state) {
    Scene scene(theme_arg(state));
    Label label = scene.make<Label>(20, 20, 440, 24);
    set_text(label, "kmalloc-512: 1024 objects, 512 KB");
    measure_draws(state, label);
}
BENCHMARK(BM_DrawLabel)->Arg(0)->Arg(1);

// Wrapped onto three lines, with a highlight range (one line only draws it,
// so here it is measured but not drawn).
void BM_DrawLabelWrapped(benchmark::State& state) {
    Scene scene(theme_arg(state));
    Label label = scene.make<Label>(20, 60, 220, 60);
    set_text(label, "a wrapped label breaks its text at spaces to fit the width");
    label.wrap = true;
    measure_draws(state, label);
}
BENCHMARK(BM_DrawLabelWrapped)->Arg(0)->Arg(1);

// Focused buttons of the main window's sizes: "Refresh" (100 x 34) and the
// longest caption, "Show example data" (180 x 34), which fits too but is
// longer than a string's inline buffer: a copy of it would allocate.
void BM_DrawButton(benchmark::State& state) {
    Scene scene(theme_arg(state));
    const bool long_caption = state.range(1) != 0;
    Button button = scene.make<Button>(20, 140, long_caption ? 180 : 100, 34);
    button.text = long_caption ? "Show example data" : "Refresh";
    button.focused = true;
    measure_draws(state, button);
}
BENCHMARK(BM_DrawButton)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// The "Top:" field as the user edits it: focused, a selection, the caret.
void BM_DrawEntry(benchmark::State& state) {
    Scene scene(theme_arg(state));
    Entry entry = scene.make<Entry>(20, 200, 200, 34);
    set_text(entry, "kmalloc-rcl-512");
    press(entry, text_origin_x(entry) + prefix_width(entry, 4), 210, 1);
    drag_to(entry, text_origin_x(entry) + prefix_width(entry, 10));
    end_drag(entry);
    measure_draws(state, entry);
}
BENCHMARK(BM_DrawEntry)->Arg(0)->Arg(1);

// One key typed into the "Top:" field and taken back, each followed by a
// draw, while the field already holds `range(1)` digits: what a key costs
// once the text is long. Also reports the width cache's entries.
void BM_EntryKeyLongText(benchmark::State& state) {
    Scene scene(theme_arg(state));
    Entry entry = scene.make<Entry>(70, 200, 60, 34);
    set_text(entry, std::string(static_cast<std::size_t>(state.range(1)), '7'));
    press(entry, 129, 210, 1);
    end_drag(entry);
    auto type_and_take_back = [&entry] {
        key(entry, '7', "7");
        draw(entry);
        key(entry, 0xFF08 /* BackSpace */, "");
        draw(entry);
    };
    for (int i = 0; i < warm_up_draws; ++i) type_and_take_back();
    XSync(bench_display, False);
    long keys = 0;
    for (auto _ : state) {
        type_and_take_back();
        if (++keys % sync_every == 0) {
            state.PauseTiming();
            XSync(bench_display, False);
            state.ResumeTiming();
        }
    }
    XSync(bench_display, False);
    state.counters["width_cache_entries"] = static_cast<double>(width_cache_size());
    state.SetLabel(theme_arg(state) ? "nord" : "no theme");
}
BENCHMARK(BM_EntryKeyLongText)->Args({0, 15})->Args({0, 3000})->Args({0, 12000})->Args({1, 3000});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::XServer server("640x480x24");
    if (server.display == nullptr) {
        std::fprintf(stderr, "bench_widgets: could not start Xvfb\n");
        return 1;
    }
    bench_display = server.display;
    bench_window = bench::map_filled_window(server.display, 0, 0, 480, 320, 0xFFFFFF);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reset_text_caches_for_testing();
    return 0;
}
