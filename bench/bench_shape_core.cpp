// SPDX-License-Identifier: MIT
// The X-free shape core on its own, linked without libX11: rasterising
// the graph panel's sprite, the blend loop, and a cached plan's lookup
// and application in memory (what a themed repaint spends per panel
// before anything is sent to the server).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "toolkit/render/shape_core.h"

namespace {

// The 920x190 graph panel with the dark theme's shadow: a 968x238 sprite.
ShapeParams panel_params() {
    ShapeParams p;
    p.width = 920;
    p.height = 190;
    p.radius = 18;
    p.border_width = 1;
    p.shadow_offset = 6;
    p.shadow_blur = 16;
    p.shadow_opacity = 0.45;
    p.top_color = Rgb{40, 46, 55};
    p.bottom_color = Rgb{21, 26, 32};
    p.border_color = Rgb{48, 54, 61};
    p.backdrop = Rgb{13, 17, 23};
    return p;
}

void BM_RasterizePanelSprite(benchmark::State& state) {
    const ShapeParams p = panel_params();
    for (auto _ : state) {
        RoundedSprite s = rasterize_sprite(p);
        benchmark::DoNotOptimize(s.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 968 * 238);
}
BENCHMARK(BM_RasterizePanelSprite)->Unit(benchmark::kMillisecond);

void BM_BlendRows(benchmark::State& state) {
    const RoundedSprite s = rasterize_sprite(panel_params());
    std::vector<std::uint32_t> dst(s.pixels.size(), 0x0D1117), out(s.pixels.size());
    for (auto _ : state) {
        for (int row = 0; row < s.height; ++row) {
            const std::size_t at = std::size_t(row) * std::size_t(s.width);
            blend_sprite_row(s.pixels.data() + at, dst.data() + at, out.data() + at, s.width);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(s.pixels.size()));
}
BENCHMARK(BM_BlendRows)->Unit(benchmark::kMicrosecond);

// The panel's plan taken from the cache and applied, ring and fills,
// over a surface the sprite's size: the blend of a repaint without its
// read-back and put.
void BM_CachedPlanApplied(benchmark::State& state) {
    const ShapeParams p = panel_params();
    const ShapePlan& first = cached_shape(p);
    std::vector<std::uint32_t> surface(std::size_t(first.width) * std::size_t(first.height),
                                       0x0D1117);
    const Rect whole{0, 0, first.width, first.height};
    for (auto _ : state) {
        const ShapePlan& plan = cached_shape(p);
        const RowSpan rows =
            apply_shape_plan(plan, whole, surface.data(), std::size_t(plan.width), true);
        benchmark::DoNotOptimize(rows);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(surface.size()));
}
BENCHMARK(BM_CachedPlanApplied)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
