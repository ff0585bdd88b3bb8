// SPDX-License-Identifier: MIT
// The X-free part of the shaded shapes: colour rules, the rasteriser, the
// blend, the plan and the sprite cache.
#include "toolkit/render/shape_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

// Past this many distinct shapes the cache is dropped whole: a repaint
// only ever needs a handful, so growth means sizes are churning.
constexpr std::size_t sprite_cache_limit = 1024;

constexpr double darken_mix = 0.22;

// std::lround, halves away from zero, without the library call: every
// edge pixel of a sprite rounds several channels. The rest after
// truncation is exact for any value in int range.
int round_channel(double value) {
    const long whole = static_cast<long>(value);
    const double rest = value - static_cast<double>(whole);
    return static_cast<int>(whole + (rest >= 0.5) - (rest <= -0.5));
}

Rgb mix_towards(Rgb from, Rgb to, double u) {
    return Rgb{round_channel(from.red + (to.red - from.red) * u),
               round_channel(from.green + (to.green - from.green) * u),
               round_channel(from.blue + (to.blue - from.blue) * u)};
}

std::uint32_t pack(int alpha, Rgb c) {
    return (static_cast<std::uint32_t>(alpha) << 24) |
           (static_cast<std::uint32_t>(c.red & 0xFF) << 16) |
           (static_cast<std::uint32_t>(c.green & 0xFF) << 8) |
           static_cast<std::uint32_t>(c.blue & 0xFF);
}

// --- sprite cache ------------------------------------------------------------

struct ShapeParamsHash {
    std::size_t operator()(const ShapeParams& p) const noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&h](std::uint64_t v) {
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 33;
        };
        auto mix_rgb = [&mix](Rgb c) {
            mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.red)) << 32) ^
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.green)) << 16) ^
                static_cast<std::uint32_t>(c.blue));
        };
        mix(static_cast<std::uint32_t>(p.width));
        mix(static_cast<std::uint32_t>(p.height));
        mix(static_cast<std::uint32_t>(p.radius));
        mix(static_cast<std::uint32_t>(p.border_width));
        mix(static_cast<std::uint32_t>(p.shadow_offset));
        mix(static_cast<std::uint32_t>(p.shadow_blur));
        // -0.0 == 0.0, so both must hash alike.
        const double opacity = p.shadow_opacity == 0.0 ? 0.0 : p.shadow_opacity;
        mix(std::bit_cast<std::uint64_t>(opacity));
        mix_rgb(p.top_color);
        mix_rgb(p.bottom_color);
        mix_rgb(p.border_color);
        mix_rgb(p.backdrop);
        return static_cast<std::size_t>(h);
    }
};

using SpriteCache = std::unordered_map<ShapeParams, ShapePlan, ShapeParamsHash>;

SpriteCache& sprite_cache() {
    static SpriteCache cache;
    return cache;
}

// --- rasteriser --------------------------------------------------------------

int sprite_margin(const ShapeParams& p) {
    return p.shadow_opacity > 0 ? std::abs(p.shadow_offset) + p.shadow_blur + 2 : 2;
}

// Signed distance to a rounded box from the per-axis terms; negative inside.
double rounded_distance(double qx, double q, double r) {
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(q, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, q), 0.0) - r;
}

double smoothstep(double s) {
    if (s <= 0) return 0;
    if (s >= 1) return 1;
    return s * s * (3 - 2 * s);
}

// What both variants need of one pixel outside the inner fast path.
struct PixelCover {
    double coverage;  // of the box, 0..1
    double shadow;    // shadow alpha under it
    Rgb color;        // row colour, blended towards the border near the edge
};

struct Geometry {
    const ShapeParams& p;
    int margin;
    double hw, hh;
    double blur;

    explicit Geometry(const ShapeParams& params)
        : p(params),
          margin(sprite_margin(params)),
          hw(params.width / 2.0),
          hh(params.height / 2.0),
          blur(params.shadow_blur > 0 ? params.shadow_blur : 1) {}

    bool inner(int x, int y) const {
        const int r = p.radius, bw = p.border_width, w = p.width, h = p.height;
        return r < x && x < w - r - 1 && bw < y && y < h - bw - 1 && bw < x && x < w - bw - 1;
    }

    // The x of row y for which inner() holds: [x0, x1), empty when none.
    void inner_run(int y, int& x0, int& x1) const {
        const int r = p.radius, bw = p.border_width, w = p.width, h = p.height;
        x0 = x1 = 0;
        if (!(bw < y && y < h - bw - 1)) return;
        const int edge = std::max(r, bw);
        x0 = edge + 1;
        x1 = std::max(x0, w - edge - 1);
    }

    double qx_of(int x) const {
        const double r = p.radius;
        return std::abs(x + 0.5 - hw) - (hw - r);  // as cover() has it
    }

    // Every x of row y whose qx is at most this gives the same cover: with
    // qx <= 0 and qx <= the row's own terms, rounded_distance takes
    // nothing from qx. So a row's straight stretch is computed once.
    double same_cover_limit(int y) const {
        const double r = p.radius;
        double limit = std::min(0.0, std::abs(y + 0.5 - hh) - (hh - r));
        if (p.shadow_opacity > 0)
            limit = std::min(limit, std::abs(y - p.shadow_offset + 0.5 - hh) - (hh - r));
        return limit;
    }

    double qy_of(int y) const {
        const double r = p.radius;
        return std::abs(y + 0.5 - hh) - (hh - r);
    }
    double qs_of(int y) const {
        const double r = p.radius;
        // The shadow is the box moved down, not sideways.
        return std::abs(y - p.shadow_offset + 0.5 - hh) - (hh - r);
    }
    double shadow_at(double qx, double qs) const {
        if (p.shadow_opacity <= 0) return 0;
        const double s = 0.5 - rounded_distance(qx, qs, p.radius) / blur;
        return p.shadow_opacity * smoothstep(s);
    }
    PixelCover cover_at(double d, double shadow, Rgb row_color) const {
        const double c = std::clamp(0.5 - d, 0.0, 1.0);
        Rgb color = row_color;
        const int bw = p.border_width;
        if (c > 0 && bw > 0 && d > -bw) {
            color = mix_towards(color, p.border_color, std::clamp((d + bw) / bw, 0.0, 1.0));
        }
        return PixelCover{c, shadow, color};
    }

    PixelCover cover(int x, int y, Rgb row_color) const {
        const double qx = qx_of(x);
        return cover_at(rounded_distance(qx, qy_of(y), p.radius), shadow_at(qx, qs_of(y)),
                        row_color);
    }
};

// A column's distances where they take nothing from the row: with
// q <= 0 and q <= qx, rounded_distance(qx, q, r) reads q nowhere, so a
// side column of a ring's straight band is measured once for all its
// rows. NaN: not measured yet. Where both distances come from here, the
// word depends on the row only through its colour, which changes every
// few rows of a gradient: `word` holds the last one worked out, for the
// colour of row `word_row` (-1: none).
struct ColumnDistances {
    std::vector<double> cover, shadow;
    std::vector<std::uint32_t> word;
    std::vector<int> word_row;
    explicit ColumnDistances(int width)
        : cover(static_cast<std::size_t>(width), std::numeric_limits<double>::quiet_NaN()),
          shadow(static_cast<std::size_t>(width), std::numeric_limits<double>::quiet_NaN()),
          word(static_cast<std::size_t>(width)),
          word_row(static_cast<std::size_t>(width), -1) {}
};

std::vector<Rgb> row_colors(const ShapeParams& p, int margin, int sprite_height) {
    std::vector<Rgb> rows(static_cast<std::size_t>(sprite_height));
    for (int k = 0; k < sprite_height; ++k) {
        const int y = k - margin;
        const double t = p.height < 2 ? 0.0 : std::clamp(y / double(p.height - 1), 0.0, 1.0);
        rows[static_cast<std::size_t>(k)] = mix_towards(p.top_color, p.bottom_color, t);
    }
    return rows;
}

RoundedSprite empty_sprite(const ShapeParams& p) {
    RoundedSprite sprite;
    sprite.params = p;
    sprite.margin = sprite_margin(p);
    sprite.width = p.width + 2 * sprite.margin;
    sprite.height = p.height + 2 * sprite.margin;
    sprite.pixels.resize(static_cast<std::size_t>(sprite.width) *
                         static_cast<std::size_t>(sprite.height));  // each word written once
    return sprite;
}

}  // namespace

Rgb tinted(Rgb c) {
    const double m = style_metrics.highlight_mix;
    return Rgb{round_channel(c.red + (255 - c.red) * m),
               round_channel(c.green + (255 - c.green) * m),
               round_channel(c.blue + (255 - c.blue) * m)};
}

Rgb shaded(Rgb c) {
    const double m = style_metrics.shade_mix;
    return Rgb{round_channel(c.red - c.red * m), round_channel(c.green - c.green * m),
               round_channel(c.blue - c.blue * m)};
}

Rgb darkened(Rgb c) {
    return Rgb{round_channel(c.red - c.red * darken_mix),
               round_channel(c.green - c.green * darken_mix),
               round_channel(c.blue - c.blue * darken_mix)};
}

// Applies the plan to `surface`, the window's words under the sprite
// rectangle `area` (rows `stride` words apart): the parts are blended over
// it and, with `with_fills`, the opaque inside written into it. Answers
// the rows that changed: a shadow left to blend over what the last
// repaint left soon stops changing the window, and rows that would be put
// back as they were read need not be sent.
RowSpan apply_shape_plan(const ShapePlan& plan, const Rect& area, std::uint32_t* surface,
                         std::size_t stride, bool with_fills) {
    RowSpan changed;
    auto row_at = [&](int y, int x) {
        return surface + static_cast<std::size_t>(y - area.y0) * stride +
               static_cast<std::size_t>(x - area.x0);
    };
    for (const ShapePart& part : plan.parts) {
        const Rect r =
            intersect(area, Rect{part.x, part.y, part.x + part.width, part.y + part.height});
        if (r.empty()) continue;
        for (int y = r.y0; y < r.y1; ++y) {
            bool row_changed = false;
            for_part_row(plan, part, y - part.y, r.x0 - part.x, r.x1 - part.x,
                         [&](int x, const std::uint32_t* words, int count) {
                             if (blend_row_in_place(words, row_at(y, part.x + x), count))
                                 row_changed = true;
                         });
            if (row_changed) changed.add(y - area.y0);
        }
    }
    if (!with_fills) return changed;
    for (const ShapeFill& fill : plan.fills) {
        const Rect r =
            intersect(area, Rect{fill.x, fill.y, fill.x + fill.width, fill.y + fill.height});
        if (r.empty()) continue;
        for (int y = r.y0; y < r.y1; ++y) {
            std::uint32_t* begin = row_at(y, r.x0);
            std::uint32_t* end = row_at(y, r.x1);
            const bool same = std::all_of(
                begin, end, [&](std::uint32_t w) { return ((w ^ fill.color) & 0x00FFFFFFu) == 0; });
            std::fill(begin, end, fill.color);
            if (!same) changed.add(y - area.y0);
        }
    }
    return changed;
}

// What every radius and inset rule scales: the base radius, or the font
// height when that is larger, at most 40.
int radius_basis(int font_h) { return std::min(std::max(style_metrics.base_radius, font_h), 40); }

int small_control_radius(int font_h) {
    return round_channel(radius_basis(font_h) * style_metrics.radius_scale_small);
}

// --- public: rules ------------------------------------------------------------

namespace {

bool rounded_setting() {
    const char* value = std::getenv("BRAMBLE_ROUNDED");
    return value == nullptr || (std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0);
}

// The setting as a repaint open on this thread took it (-1: none open).
thread_local int held_rounded_setting = -1;

}  // namespace

bool rounded_enabled() {
    if (!style_metrics.rounded_style) return false;
    if (held_rounded_setting >= 0) return held_rounded_setting != 0;
    return rounded_setting();
}

void hold_rounded_setting(bool hold) {
    if (hold && held_rounded_setting >= 0) return;  // held already: the repaint keeps what it took
    held_rounded_setting = hold ? static_cast<int>(rounded_setting()) : -1;
}

int corner_radius(int width, int height, int font_height) {
    const int s = radius_basis(font_height);
    const double factor = (height >= 90 || width >= 300) ? style_metrics.radius_scale_large
                                                         : style_metrics.radius_scale_small;
    const int r = round_channel(s * factor);
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

bool hit_rounded(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_enabled() || radius <= 0) return true;
    const int l = std::min(std::min(x1 - x0, y1 - y0) >> 1, radius);
    const long dx = px - std::clamp(px, x0 + l, std::max(x0 + l, x1 - l));
    const long dy = py - std::clamp(py, y0 + l, std::max(y0 + l, y1 - l));
    return dx * dx + dy * dy <= static_cast<long>(l) * l;
}

// --- public: rasteriser ---------------------------------------------------------

namespace {

// Both variants share the geometry, margin, row colours and the inner fast
// path; they differ in the word of an inner pixel's alpha and of an edge
// pixel.
// A sprite as the rasteriser works it out. A pixel's terms depend on x
// only through |x + 0.5 - hw|, which is exact in doubles and alike for
// columns i and width - 1 - i: every row is its own mirror image. So a
// row keeps its words up to `end`, where its inner run starts (or, for a
// row without one, its middle), and the rest follows from them: the inner
// run is one word, the right half the left one mirrored. For a large
// shape that is a fraction of the whole sprite, whose inside is never
// written out on the way to its plan.
struct HalfSprite {
    struct Row {
        std::size_t offset = 0;  // of its words in `words`
        int end = 0;
        std::uint32_t inner = 0;  // the inner run's word
    };
    ShapeParams params;
    int width = 0;
    int height = 0;
    int margin = 0;
    std::vector<Row> rows;
    std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> words;

    std::uint32_t word(int k, int i) const {
        const Row& r = rows[static_cast<std::size_t>(k)];
        const int j = std::min(i, width - 1 - i);
        return j < r.end ? words[r.offset + static_cast<std::size_t>(j)] : r.inner;
    }
    // Whether columns [x0, x1) of row k all hold the inner word.
    bool inner_holds(int k, int x0, int x1) const {
        const int end = rows[static_cast<std::size_t>(k)].end;
        return end <= x0 && x1 <= width - end;
    }
};

// Straight stretches computed once per row, side columns' words kept down
// the rows while the colour stays, the inner run not written at all.
template <class EdgeWord>
HalfSprite rasterize_half(const ShapeParams& params, int inner_alpha, EdgeWord edge_word) {
    HalfSprite sprite;
    sprite.params = params;
    sprite.margin = sprite_margin(params);
    sprite.width = params.width + 2 * sprite.margin;
    sprite.height = params.height + 2 * sprite.margin;
    const Geometry g(params);
    const std::vector<Rgb> rows = row_colors(params, sprite.margin, sprite.height);
    const int width = sprite.width;
    const int half = (width + 1) / 2;
    sprite.rows.resize(static_cast<std::size_t>(sprite.height));
    std::size_t total = 0;
    for (int k = 0; k < sprite.height; ++k) {
        int inner_x0 = 0, inner_x1 = 0;
        g.inner_run(k - sprite.margin, inner_x0, inner_x1);
        HalfSprite::Row& r = sprite.rows[static_cast<std::size_t>(k)];
        r.offset = total;
        r.end = inner_x0 < inner_x1 ? inner_x0 + sprite.margin : half;
        r.inner = pack(inner_alpha, rows[static_cast<std::size_t>(k)]);
        total += static_cast<std::size_t>(r.end);
    }
    sprite.words.resize(total);  // each word written once
    ColumnDistances columns(half);
    for (int k = 0; k < sprite.height; ++k) {
        const int y = k - sprite.margin;
        const Rgb row = rows[static_cast<std::size_t>(k)];
        const HalfSprite::Row& r = sprite.rows[static_cast<std::size_t>(k)];
        std::uint32_t* out = sprite.words.data() + r.offset;
        const double qy = g.qy_of(y), qs = g.qs_of(y);
        const double limit = g.same_cover_limit(y);
        bool straight_known = false;
        std::uint32_t straight = 0;
        for (int i = 0; i < r.end; ++i) {
            const int x = i - sprite.margin;
            const double qx = g.qx_of(x);
            if (qx <= limit) {
                if (!straight_known) {
                    straight = edge_word(g.cover(x, y, row));
                    straight_known = true;
                }
                out[i] = straight;
                continue;
            }
            const std::size_t c = static_cast<std::size_t>(i);
            const bool column_cover = qy <= 0 && qy <= qx;
            const bool shadowed = params.shadow_opacity > 0;
            const bool column_shadow = !shadowed || (qs <= 0 && qs <= qx);
            const bool column_word = column_cover && column_shadow;
            if (column_word && columns.word_row[c] >= 0 &&
                rows[static_cast<std::size_t>(columns.word_row[c])] == row) {
                out[i] = columns.word[c];
                continue;
            }
            double d = 0;
            if (column_cover) {
                if (std::isnan(columns.cover[c]))
                    columns.cover[c] = rounded_distance(qx, qy, params.radius);
                d = columns.cover[c];
            } else {
                d = rounded_distance(qx, qy, params.radius);
            }
            double shadow = 0;
            if (shadowed && qs <= 0 && qs <= qx) {
                if (std::isnan(columns.shadow[c])) columns.shadow[c] = g.shadow_at(qx, qs);
                shadow = columns.shadow[c];
            } else {
                shadow = g.shadow_at(qx, qs);
            }
            out[i] = edge_word(g.cover_at(d, shadow, row));
            if (column_word) {
                columns.word[c] = out[i];
                columns.word_row[c] = k;
            }
        }
    }
    return sprite;
}

// The whole sprite of its halves.
RoundedSprite expand(const HalfSprite& half) {
    RoundedSprite sprite = empty_sprite(half.params);
    const int width = sprite.width;
    for (int k = 0; k < sprite.height; ++k) {
        const HalfSprite::Row& r = half.rows[static_cast<std::size_t>(k)];
        const std::uint32_t* left = half.words.data() + r.offset;
        std::uint32_t* out =
            sprite.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
        std::copy(left, left + r.end, out);
        if (r.end < width - r.end) std::fill(out + r.end, out + width - r.end, r.inner);
        const int mirrored = std::min(r.end, width / 2);
        std::reverse_copy(left, left + mirrored, out + width - mirrored);
    }
    return sprite;
}

// Every pixel by itself, the slow way (for tests).
template <class EdgeWord>
RoundedSprite rasterize_per_pixel(const ShapeParams& params, int inner_alpha, EdgeWord edge_word) {
    RoundedSprite sprite = empty_sprite(params);
    const Geometry g(params);
    const std::vector<Rgb> rows = row_colors(params, sprite.margin, sprite.height);
    for (int k = 0; k < sprite.height; ++k) {
        const int y = k - sprite.margin;
        const Rgb row = rows[static_cast<std::size_t>(k)];
        std::uint32_t* out = sprite.pixels.data() +
                             static_cast<std::size_t>(k) * static_cast<std::size_t>(sprite.width);
        for (int i = 0; i < sprite.width; ++i) {
            const int x = i - sprite.margin;
            out[i] = g.inner(x, y) ? pack(inner_alpha, row) : edge_word(g.cover(x, y, row));
        }
    }
    return sprite;
}

}  // namespace

namespace {

std::uint32_t sprite_word(const PixelCover& pc) {
        if (pc.coverage > 0) {
            const double a = pc.shadow * (1 - pc.coverage) + pc.coverage;
            const double f = pc.coverage / a;
            return pack(round_channel(255 * a),
                        Rgb{round_channel(pc.color.red * f), round_channel(pc.color.green * f),
                            round_channel(pc.color.blue * f)});
        }
        return pc.shadow > 0 ? pack(round_channel(255 * pc.shadow), Rgb{}) : 0u;
}

}  // namespace

RoundedSprite rasterize_sprite(const ShapeParams& params) {
    return expand(rasterize_half(params, 255, sprite_word));
}

RoundedSprite rasterize_sprite_per_pixel(const ShapeParams& params) {
    return rasterize_per_pixel(params, 255, sprite_word);
}

RoundedSprite rasterize_opaque_sprite(const ShapeParams& params) {
    const Rgb b = params.backdrop;
    return expand(rasterize_half(params, 0, [b](const PixelCover& pc) {
        const Rgb behind{round_channel(b.red - b.red * pc.shadow),
                         round_channel(b.green - b.green * pc.shadow),
                         round_channel(b.blue - b.blue * pc.shadow)};
        return pack(0, pc.coverage > 0 ? mix_towards(behind, pc.color, pc.coverage) : behind);
    }));
}

// Exact (s*A + d*(255-A))/255 per channel without branches: red and blue
// share one word in 16-bit lanes (255*255 fits), and x/255 is
// (x + 1 + (x >> 8)) >> 8 for every x up to 255*255.
namespace {

#if defined(__GNUC__) && !defined(__clang__)
#define RAVEL_INLINE_BODY inline __attribute__((always_inline))
// The build's -O2 does not vectorise this loop; ask for it here.
#define RAVEL_VECTORISE __attribute__((optimize("O3")))
#else
#define RAVEL_INLINE_BODY inline
#define RAVEL_VECTORISE
#endif

// Answers the bits of the 24-bit colour that changed anywhere in the row,
// so that a caller blending in place can tell whether it changed at all.
RAVEL_INLINE_BODY std::uint32_t blend_words(const std::uint32_t* sprite, const std::uint32_t* dst,
                                            std::uint32_t* out, int count) {
    std::uint32_t changed = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t s = sprite[i];
        const std::uint32_t d = dst[i];
        const std::uint32_t a = s >> 24;
        const std::uint32_t na = 255 - a;
        std::uint32_t rb = (s & 0xFF00FFu) * a + (d & 0xFF00FFu) * na;
        std::uint32_t g = ((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * na;
        rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        g = (g + 1 + (g >> 8)) >> 8;
        const std::uint32_t o = rb | (g << 8);
        changed |= o ^ d;
        out[i] = o;
    }
    return changed & 0x00FFFFFFu;
}

using BlendFn = std::uint32_t (*)(const std::uint32_t*, const std::uint32_t*, std::uint32_t*, int);

RAVEL_VECTORISE std::uint32_t blend_baseline(const std::uint32_t* sprite, const std::uint32_t* dst,
                                             std::uint32_t* out, int count) {
    return blend_words(sprite, dst, out, count);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// Chosen at run time rather than through an ifunc, whose resolver runs
// before the sanitizers' runtimes are up.
RAVEL_VECTORISE __attribute__((target("avx2"))) std::uint32_t blend_avx2(
    const std::uint32_t* sprite, const std::uint32_t* dst, std::uint32_t* out, int count) {
    return blend_words(sprite, dst, out, count);
}
BlendFn pick_blend() { return __builtin_cpu_supports("avx2") ? blend_avx2 : blend_baseline; }
#else
BlendFn pick_blend() { return blend_baseline; }
#endif

}  // namespace

namespace {

BlendFn chosen_blend() {
    static const BlendFn blend = pick_blend();
    return blend;
}

}  // namespace

void blend_sprite_row(const std::uint32_t* sprite, const std::uint32_t* dst, std::uint32_t* out,
                      int count) {
    chosen_blend()(sprite, dst, out, count);
}

bool blend_row_in_place(const std::uint32_t* sprite, std::uint32_t* row, int count) {
    return chosen_blend()(sprite, row, row, count) != 0;
}

namespace {

// Below this many inside pixels a shape is read back whole (as far as it
// is not transparent): every part costs a round trip of its own, more
// than a small inside saves.
constexpr long split_min_inside = 16384;

// The words of a whole sprite, as the plan reads a HalfSprite's.
struct WholeSprite {
    const RoundedSprite& s;
    const ShapeParams& params = s.params;
    int width = s.width;
    int height = s.height;
    int margin = s.margin;
    std::uint32_t word(int k, int i) const {
        return s.pixels[static_cast<std::size_t>(k) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(i)];
    }
    bool inner_holds(int, int, int) const { return false; }
};

// The smallest rectangle holding every word that is not fully
// transparent; what lies outside leaves the window as it is.
template <class Sprite>
Rect visible_box(const Sprite& s) {
    Rect b{s.width, s.height, 0, 0};
    for (int k = 0; k < s.height; ++k) {
        int first = 0;
        while (first < s.width && s.word(k, first) == 0) ++first;
        if (first == s.width) continue;
        int last = s.width - 1;
        while (s.word(k, last) == 0) --last;
        b = Rect{std::min(b.x0, first), std::min(b.y0, k), std::max(b.x1, last + 1),
                 std::max(b.y1, k + 1)};
    }
    return b.empty() ? Rect{} : b;
}

// The rectangle the rasteriser's inner path filled, each row one opaque
// colour; checked word by word, so that a plan never fills a pixel the
// sprite would have blended.
template <class Sprite>
Rect opaque_inside(const Sprite& s) {
    const ShapeParams& p = s.params;
    const int bw = p.border_width;
    const int edge = std::max(p.radius, bw);
    const int m = s.margin;
    const Rect b{m + edge + 1, m + bw + 1, m + p.width - edge - 1, m + p.height - bw - 1};
    if (b.empty()) return Rect{};
    for (int k = b.y0; k < b.y1; ++k) {
        const std::uint32_t word = s.word(k, b.x0);
        if ((word >> 24) != 255) return Rect{};
        if (s.inner_holds(k, b.x0, b.x1)) continue;
        for (int i = b.x0; i < b.x1; ++i) {
            if (s.word(k, i) != word) return Rect{};
        }
    }
    return b;
}

// The columns of box b, around its middle, whose words in every row are
// that row's word at the first of them: [x0, x1) in sprite columns, empty
// when too few to be worth keeping once.
template <class Sprite>
std::pair<int, int> common_run(const Sprite& s, const Rect& b) {
    constexpr int least = 16;
    const int middle = (b.x0 + b.x1) / 2;
    int x0 = b.x0, x1 = b.x1;
    for (int k = b.y0; k < b.y1 && x1 - x0 >= least; ++k) {
        const std::uint32_t same = s.word(k, middle);
        int left = middle, right = middle + 1;
        while (left > x0 && s.word(k, left - 1) == same) --left;
        while (right < x1 && s.word(k, right) == same) ++right;
        x0 = left, x1 = right;
    }
    if (x1 - x0 < least) return {0, 0};
    return {x0, x1};
}

// Part b with its run, its words not yet stored.
template <class Sprite>
void add_part(ShapePlan& plan, const Sprite& s, const Rect& b) {
    if (b.empty()) return;
    ShapePart part{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, 0};
    const auto [run0, run1] = common_run(s, b);
    if (run1 > run0) part.run_x0 = run0 - b.x0, part.run_x1 = run1 - b.x0;
    plan.parts.push_back(part);
}

// Every part's words, row by row, a run's word once, in a block of the
// size they take.
template <class Sprite>
void store_part_words(ShapePlan& plan, const Sprite& s) {
    std::size_t total = 0;
    for (ShapePart& part : plan.parts) {
        part.offset = total;
        total +=
            static_cast<std::size_t>(part.stored_width()) * static_cast<std::size_t>(part.height);
    }
    plan.words.resize(total);
    for (const ShapePart& part : plan.parts) {
        std::uint32_t* out = plan.words.data() + part.offset;
        for (int k = part.y; k < part.y + part.height; ++k) {
            for (int i = 0; i < part.width; ++i) {
                if (part.run_x0 < i && i < part.run_x1) continue;
                *out++ = s.word(k, part.x + i);
            }
        }
    }
}

template <class Sprite>
ShapePlan plan_of(const Sprite& sprite) {
    ShapePlan plan;
    plan.params = sprite.params;
    plan.width = sprite.width;
    plan.height = sprite.height;
    plan.margin = sprite.margin;
    const Rect visible = visible_box(sprite);
    if (visible.empty()) return plan;
    plan.visible =
        ShapePart{visible.x0, visible.y0, visible.x1 - visible.x0, visible.y1 - visible.y0, 0};
    const Rect inside = opaque_inside(sprite);
    plan.read_whole = inside.area() < split_min_inside;
    if (inside.empty()) {
        add_part(plan, sprite, visible);
        store_part_words(plan, sprite);
        return plan;
    }
    // The ring: above, beside and below the inside.
    plan.parts.reserve(max_shape_parts);
    add_part(plan, sprite, Rect{visible.x0, visible.y0, visible.x1, inside.y0});
    add_part(plan, sprite, Rect{visible.x0, inside.y0, inside.x0, inside.y1});
    add_part(plan, sprite, Rect{inside.x1, inside.y0, visible.x1, inside.y1});
    add_part(plan, sprite, Rect{visible.x0, inside.y1, visible.x1, visible.y1});
    store_part_words(plan, sprite);
    for (int k = inside.y0; k < inside.y1;) {
        const std::uint32_t word = sprite.word(k, inside.x0);
        int end = k + 1;
        while (end < inside.y1 && sprite.word(end, inside.x0) == word) ++end;
        plan.fills.push_back(
            ShapeFill{inside.x0, k, inside.x1 - inside.x0, end - k, word & 0x00FFFFFFu});
        k = end;
    }
    plan.parts.shrink_to_fit();
    plan.fills.shrink_to_fit();
    return plan;
}

}  // namespace

ShapePlan plan_shape(const RoundedSprite& sprite) { return plan_of(WholeSprite{sprite}); }

const ShapePlan& cached_shape(const ShapeParams& params) {
    SpriteCache& cache = sprite_cache();
    auto found = cache.find(params);
    if (found != cache.end()) return found->second;
    // The plan is read off the sprite's halves: the whole sprite, mostly
    // its inside, is never written out.
    ShapePlan plan = plan_of(rasterize_half(params, 255, sprite_word));
    if (cache.size() > sprite_cache_limit) cache.clear();
    return cache.emplace(params, std::move(plan)).first->second;
}

const ShapePlan* find_cached_shape(const ShapeParams& params) {
    SpriteCache& cache = sprite_cache();
    const auto found = cache.find(params);
    return found != cache.end() ? &found->second : nullptr;
}

std::size_t sprite_cache_size() { return sprite_cache().size(); }

void clear_sprite_cache() { sprite_cache().clear(); }

int shape_reach() {
    ShapeParams shadowed;
    shadowed.shadow_offset = style_metrics.shadow_offset;
    shadowed.shadow_blur = style_metrics.shadow_blur;
    shadowed.shadow_opacity = 1.0;
    return sprite_margin(shadowed);
}
