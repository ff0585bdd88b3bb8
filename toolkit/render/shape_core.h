// SPDX-License-Identifier: MIT
// The X-free part of the shaded shapes: the rules (rounded style, corner
// radius, rounded hit test, colour rules), the key of one shape, its
// rasterised sprite and the plan a repaint sends for it, the blend, and the
// sprite cache. Nothing here knows of a display: a library of its own,
// tested and benchmarked without an X server.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "toolkit/render/pixel_format.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/style_metrics.h"

bool rounded_enabled();
// While a repaint is open (RepaintScope), rounded_enabled answers as the
// environment said when it opened, rather than looking it up for every
// shape: true takes the setting (keeping it when it is held already),
// false lets go of it.
void hold_rounded_setting(bool hold);
// How far outside its box a shaded shape's pixels (its shadow and soft
// edge) may reach with the current metrics.
int shape_reach();
int corner_radius(int width, int height, int font_height);
bool hit_rounded(int px, int py, int x0, int y0, int x1, int y1, int radius);

// What every radius and inset rule scales: the base radius, or the font
// height when that is larger, at most 40.
int radius_basis(int font_height);
// The radius of a button face whatever its size.
int small_control_radius(int font_height);

// Colour rules, per channel with lround: tint moves towards white by
// highlight_mix, shade towards black by shade_mix, darken by 0.22.
Rgb tinted(Rgb c);
Rgb shaded(Rgb c);
Rgb darkened(Rgb c);

// The key of one sprite; every field takes part in equality.
struct ShapeParams {
    int width = 0;
    int height = 0;
    int radius = 0;
    int border_width = 0;
    int shadow_offset = 0;
    int shadow_blur = 0;
    double shadow_opacity = 0.0;
    Rgb top_color;
    Rgb bottom_color;
    Rgb border_color;
    Rgb backdrop;
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

// An allocator whose new elements are left uninitialised: the rasteriser
// writes every word of a sprite, so zeroing them first is a wasted pass
// (and, for a large sprite, the pass that takes its page faults).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

struct RoundedSprite {
    ShapeParams params;
    // 0xAARRGGBB, straight alpha, row by row
    std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> pixels;
    int width = 0;
    int height = 0;
    int margin = 0;
};

// The rasteriser, exposed for tests and benchmarks.
RoundedSprite rasterize_sprite(const ShapeParams& params);
// The same sprite with every pixel computed by itself, which
// rasterize_sprite's shortcuts (a row's straight stretches computed once,
// its right half mirrored from its left, a side column's word kept while
// the row colour stays) must match (for tests).
RoundedSprite rasterize_sprite_per_pixel(const ShapeParams& params);
// The variant put when the window cannot be read back: opaque 0x00RRGGBB.
RoundedSprite rasterize_opaque_sprite(const ShapeParams& params);
// Blends `count` sprite words over `dst` (0x00RRGGBB words) into `out`.
void blend_sprite_row(const std::uint32_t* sprite, const std::uint32_t* dst, std::uint32_t* out,
                      int count);
// The same over `row` in place; true when any pixel's colour changed.
bool blend_row_in_place(const std::uint32_t* sprite, std::uint32_t* row, int count);

// What a repaint sends for one shape, worked out once from its sprite
// and cached in place of it. Most of a sprite is its opaque inside, where
// every row is one colour whatever lies below; the plan keeps only the
// ring around it (the shadow, the rounded corners, the anti-aliased
// outline, as far as they are not wholly transparent) and the inside as
// runs of rows of one colour. A large shape reads back and blends only
// its ring, part by part, and fills the inside as rectangles. A small one
// reads back its visible box in one piece (every read-back is a round
// trip) and writes ring and inside into it before putting it back.
// Coordinates are sprite pixels.
inline constexpr int max_shape_parts = 4;
struct ShapePart {
    int x = 0, y = 0, width = 0, height = 0;
    std::size_t offset = 0;  // of its words in ShapePlan::words, row by row
    // Columns [run_x0, run_x1), from the part's left, hold in every row
    // the word of column run_x0 (the straight stretch of a ring's top or
    // bottom), which the row keeps once; none when the range is empty.
    int run_x0 = 0, run_x1 = 0;
    int stored_width() const { return run_x1 > run_x0 ? width - (run_x1 - run_x0) + 1 : width; }
};
struct ShapeFill {
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t color = 0;  // 0x00RRGGBB, converted to the visual's pixel when put
};
struct ShapePlan {
    ShapeParams params;
    int width = 0;  // of the sprite
    int height = 0;
    int margin = 0;
    ShapePart visible;                 // the box outside which every word is transparent
    bool read_whole = false;           // read back `visible` in one piece
    std::vector<ShapePart> parts;      // blended; at most max_shape_parts
    std::vector<ShapeFill> fills;      // opaque, one colour each
    std::vector<std::uint32_t> words;  // the parts' sprite words (0xAARRGGBB)
};
ShapePlan plan_shape(const RoundedSprite& sprite);

// Calls piece(x, words, count) for columns [x0, x1) of row `row` of the
// part (both from its corner), left to right, in pieces whose words lie
// together; a run's word is handed on in pieces of a small copy.
template <class Piece>
void for_part_row(const ShapePlan& plan, const ShapePart& part, int row, int x0, int x1,
                  Piece&& piece) {
    const std::uint32_t* stored = plan.words.data() + part.offset +
                                  static_cast<std::size_t>(row) *
                                      static_cast<std::size_t>(part.stored_width());
    if (part.run_x1 <= part.run_x0) {
        if (x0 < x1) piece(x0, stored + x0, x1 - x0);
        return;
    }
    int x = x0;
    if (x < x1 && x < part.run_x0) {
        const int end = std::min(x1, part.run_x0);
        piece(x, stored + x, end - x);
        x = end;
    }
    if (x < x1 && x < part.run_x1) {
        constexpr int chunk = 64;
        std::uint32_t same[chunk];
        const int end = std::min(x1, part.run_x1);
        std::fill_n(same, std::min(chunk, end - x), stored[part.run_x0]);
        while (x < end) {
            const int n = std::min(chunk, end - x);
            piece(x, static_cast<const std::uint32_t*>(same), n);
            x += n;
        }
    }
    if (x < x1) piece(x, stored + part.run_x0 + 1 + (x - part.run_x1), x1 - x);
}

// The rows of an area that a plan changed, [first, end); empty when it
// changed none.
struct RowSpan {
    int first = 0;
    int end = 0;
    void add(int row) {
        if (first >= end) {
            first = row;
            end = row + 1;
            return;
        }
        first = std::min(first, row);
        end = std::max(end, row + 1);
    }
};

// Applies the plan to `surface`, the window's words under `area` (sprite
// coordinates, any part of the sprite or beyond it; rows `stride` words
// apart): the parts are blended over it and, with `with_fills`, the opaque
// inside written into it. Nothing outside `area` is touched.
RowSpan apply_shape_plan(const ShapePlan& plan, const Rect& area, std::uint32_t* surface,
                         std::size_t stride, bool with_fills);

// The cached plan for these params, rasterised and added on a miss
// (emptying the cache first when it already holds more than 1024).
const ShapePlan& cached_shape(const ShapeParams& params);
// The cached plan for these params, or null: adds nothing, and so leaves
// every plan of the cache where it is.
const ShapePlan* find_cached_shape(const ShapeParams& params);

// Sprite cache introspection for tests.
std::size_t sprite_cache_size();
void clear_sprite_cache();
