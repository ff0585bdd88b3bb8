// SPDX-License-Identifier: MIT
// The X-free shape core: the shape rules, the rasteriser, the plan, the
// blend, the sprite cache and the pixel formats, in memory. Links only the
// shape core, without libX11.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "toolkit/render/pixel_format.h"
#include "toolkit/render/shape_core.h"

namespace {

// The metrics a dark theme sets.
void use_theme_metrics(bool rounded) {
    style_metrics = default_style_metrics;
    style_metrics.rounded_style = rounded;
    style_metrics.shadow_alpha = 0.45;
    style_metrics.backdrop_rgb = Rgb{13, 17, 23};
}

class ShapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("BRAMBLE_ROUNDED");
        use_theme_metrics(true);
        clear_sprite_cache();
    }
    void TearDown() override {
        unsetenv("BRAMBLE_ROUNDED");
        style_metrics = default_style_metrics;
        clear_sprite_cache();
    }
};

// A 60x34 control box as fill_rounded asks for it: shadow factor 0.5.
ShapeParams control_box() {
    ShapeParams p;
    p.width = 60;
    p.height = 34;
    p.radius = 8;
    p.border_width = 1;
    p.shadow_offset = 6;
    p.shadow_blur = 16;
    p.shadow_opacity = 0.5 * 0.45;
    p.top_color = Rgb{100, 150, 200};
    p.bottom_color = Rgb{50, 60, 70};
    p.border_color = Rgb{240, 10, 10};
    p.backdrop = Rgb{13, 17, 23};
    return p;
}

std::uint32_t word_at(const RoundedSprite& s, int box_x, int box_y) {
    return s.pixels[static_cast<std::size_t>(box_y + s.margin) * static_cast<std::size_t>(s.width) +
                    static_cast<std::size_t>(box_x + s.margin)];
}

std::uint32_t argb(int a, int r, int g, int b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) |
           std::uint32_t(b);
}

// The pixel rule written out once more, straight from the formulas and
// without the inner-pixel shortcut, for spot checks.
struct Reference {
    double coverage, shadow;
    int r, g, b;  // row colour blended towards the border
};

Reference reference(const ShapeParams& p, int x, int y) {
    const double hw = p.width / 2.0, hh = p.height / 2.0, rad = p.radius;
    auto sd = [&](double qx, double q) {
        return std::hypot(std::max(qx, 0.0), std::max(q, 0.0)) + std::min(std::max(qx, q), 0.0) -
               rad;
    };
    const double qx = std::fabs(x + 0.5 - hw) - (hw - rad);
    const double d = sd(qx, std::fabs(y + 0.5 - hh) - (hh - rad));
    double shadow = 0;
    if (p.shadow_opacity > 0) {
        double s =
            0.5 - sd(qx, std::fabs(y - p.shadow_offset + 0.5 - hh) - (hh - rad)) / p.shadow_blur;
        s = std::clamp(s, 0.0, 1.0);
        shadow = p.shadow_opacity * s * s * (3 - 2 * s);
    }
    const double t = std::clamp(y / double(p.height - 1), 0.0, 1.0);
    auto lerp = [](int a, int b, double u) { return int(std::lround(a + (b - a) * u)); };
    int r = lerp(p.top_color.red, p.bottom_color.red, t);
    int g = lerp(p.top_color.green, p.bottom_color.green, t);
    int b = lerp(p.top_color.blue, p.bottom_color.blue, t);
    if (d > -p.border_width) {
        const double u = std::clamp((d + p.border_width) / p.border_width, 0.0, 1.0);
        r = lerp(r, p.border_color.red, u);
        g = lerp(g, p.border_color.green, u);
        b = lerp(b, p.border_color.blue, u);
    }
    return Reference{std::clamp(0.5 - d, 0.0, 1.0), shadow, r, g, b};
}

TEST_F(ShapesTest, CornerRadiusFollowsSizeAndFont) {
    struct Case {
        int w, h, font, expected;
    };
    for (const Case c :
         {Case{60, 34, 13, 8}, Case{920, 190, 13, 18}, Case{10, 10, 13, 5}, Case{300, 20, 0, 10},
          Case{100, 90, 0, 18}, Case{60, 34, 60, 17}, Case{0, 34, 13, 0}}) {
        EXPECT_EQ(corner_radius(c.w, c.h, c.font), c.expected)
            << c.w << "x" << c.h << " font " << c.font;
    }
}

TEST_F(ShapesTest, RoundedEnabledReadsTheVariableEachCall) {
    struct Case {
        const char* value;
        bool expected;
    };
    for (const Case c :
         {Case{nullptr, true}, Case{"0", false}, Case{"off", false}, Case{"OFF", true},
          Case{"", true}, Case{"00", true}, Case{"false", true}}) {
        if (c.value)
            setenv("BRAMBLE_ROUNDED", c.value, 1);
        else
            unsetenv("BRAMBLE_ROUNDED");
        EXPECT_EQ(rounded_enabled(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("BRAMBLE_ROUNDED");
    style_metrics.rounded_style = false;
    EXPECT_FALSE(rounded_enabled());
}

TEST_F(ShapesTest, HitRoundedCutsCornersOnlyWithTheRoundedStyle) {
    struct Case {
        int x, y;
        bool rounded, plain;
    };
    for (const Case c :
         {Case{0, 0, false, true}, Case{30, 0, true, true}, Case{60, 17, true, true},
          Case{61, 17, false, false}, Case{60, 34, false, true}, Case{2, 2, false, true},
          Case{3, 3, true, true}, Case{30, 35, false, false}}) {
        use_theme_metrics(true);
        EXPECT_EQ(hit_rounded(c.x, c.y, 0, 0, 60, 34, 8), c.rounded) << c.x << "," << c.y;
        use_theme_metrics(false);
        EXPECT_EQ(hit_rounded(c.x, c.y, 0, 0, 60, 34, 8), c.plain) << c.x << "," << c.y << " plain";
    }
    use_theme_metrics(true);
    EXPECT_TRUE(hit_rounded(0, 0, 0, 0, 60, 34, 0));  // no radius: plain corners
}

TEST_F(ShapesTest, MarginComesFromTheShadow) {
    ShapeParams p = control_box();
    p.width = 920;
    p.height = 190;
    p.radius = 18;
    p.shadow_opacity = 0.45;
    RoundedSprite s = rasterize_sprite(p);
    EXPECT_EQ(s.margin, 24);
    EXPECT_EQ(s.width, 968);
    EXPECT_EQ(s.height, 238);
    EXPECT_EQ(s.pixels.size(), 968u * 238u);

    p.shadow_offset = -6;  // an upward offset needs the same room
    EXPECT_EQ(rasterize_sprite(p).margin, 24);

    p.shadow_opacity = 0;
    s = rasterize_sprite(p);
    EXPECT_EQ(s.margin, 2);
    EXPECT_EQ(s.width, 924);
    EXPECT_EQ(rasterize_opaque_sprite(p).height, 194);
}

TEST_F(ShapesTest, SpritePixelsMatchTheDistanceRule) {
    const ShapeParams p = control_box();
    const RoundedSprite s = rasterize_sprite(p);
    ASSERT_EQ(s.margin, 24);

    // Inner: the gradient's row colour, opaque. Row 17 of 34: t = 17/33.
    EXPECT_EQ(word_at(s, 30, 17), argb(255, 74, 104, 133));
    // Top edge: d = -0.5, so half way to the border colour.
    EXPECT_EQ(word_at(s, 30, 0), argb(255, 170, 80, 105));
    // Below the box: shadow only, black. s = 0.65625 -> alpha 42.
    EXPECT_EQ(word_at(s, 30, 37), argb(42, 0, 0, 0));
    // Far corner of the margin: nothing at all.
    EXPECT_EQ(s.pixels.front(), 0u);
    EXPECT_EQ(s.pixels.back(), 0u);

    // Corner pixels with partial coverage, against the reference.
    for (const auto& [x, y] :
         {std::pair{2, 2}, std::pair{1, 3}, std::pair{57, 31}, std::pair{0, 6}}) {
        const Reference ref = reference(p, x, y);
        ASSERT_GT(ref.coverage, 0.0) << x << "," << y;
        ASSERT_LT(ref.coverage, 1.0) << x << "," << y;
        const double a = ref.shadow * (1 - ref.coverage) + ref.coverage;
        const double f = ref.coverage / a;
        EXPECT_EQ(word_at(s, x, y), argb(int(std::lround(255 * a)), int(std::lround(ref.r * f)),
                                         int(std::lround(ref.g * f)), int(std::lround(ref.b * f))))
            << x << "," << y;
    }
}

TEST_F(ShapesTest, NoShadowLeavesTheMarginTransparent) {
    ShapeParams p = control_box();
    p.shadow_opacity = 0;
    const RoundedSprite s = rasterize_sprite(p);
    EXPECT_EQ(word_at(s, 30, 35), 0u);
    EXPECT_EQ(word_at(s, -1, 17), 0u);
    EXPECT_EQ(word_at(s, 30, 17), argb(255, 74, 104, 133));
}

TEST_F(ShapesTest, OpaqueVariantPaintsTheShadowedBackdrop) {
    const ShapeParams p = control_box();
    const RoundedSprite s = rasterize_opaque_sprite(p);
    EXPECT_EQ(s.pixels.front(), argb(0, 13, 17, 23));      // no shadow up there
    EXPECT_EQ(word_at(s, 30, 17), argb(0, 74, 104, 133));  // inner
    EXPECT_EQ(word_at(s, 30, 0), argb(0, 170, 80, 105));   // full coverage at the border
    EXPECT_EQ(word_at(s, 30, 37), argb(0, 11, 14, 19));    // backdrop x (1 - 0.1635)
    const Reference ref = reference(p, 2, 2);
    auto behind = [&](int c) { return int(std::lround(c - c * ref.shadow)); };
    auto over = [&](int b, int c) { return int(std::lround(b + (c - b) * ref.coverage)); };
    EXPECT_EQ(word_at(s, 2, 2),
              argb(0, over(behind(13), ref.r), over(behind(17), ref.g), over(behind(23), ref.b)));
}

TEST_F(ShapesTest, TinyBoxesStillRasterise) {
    ShapeParams p = control_box();
    p.width = p.height = 3;
    p.radius = 1;
    const RoundedSprite s = rasterize_sprite(p);
    EXPECT_EQ(s.width, 51);
    EXPECT_GT(word_at(s, 1, 1) >> 24, 0u);
}

// A control's box of the given size, radius, border and shadow, for the
// tables of cases below.
struct ShapeCase {
    int width, height, radius, border, offset, blur;
    double opacity;
};

ShapeParams params_of(const ShapeCase& c) {
    ShapeParams p = control_box();
    p.width = c.width, p.height = c.height, p.radius = c.radius, p.border_width = c.border;
    p.shadow_offset = c.offset, p.shadow_blur = c.blur, p.shadow_opacity = c.opacity;
    return p;
}

// A row's straight stretch is computed once: every word must be the one
// computed pixel by pixel, for boxes wide and narrow, square and rounded,
// with and without border and shadow, the shadow above or below.
TEST_F(ShapesTest, StraightStretchesMatchEveryPixelComputedAlone) {
    const ShapeCase cases[] = {
        {60, 34, 8, 1, 6, 16, 0.225}, {940, 190, 12, 1, 6, 16, 0.45}, {3, 3, 1, 1, 6, 16, 0.2},
        {120, 20, 0, 0, 0, 0, 0},     {200, 40, 10, 2, -4, 8, 0.3},   {41, 300, 20, 3, 2, 1, 1.0},
        {17, 9, 4, 0, 6, 16, 0},      {500, 24, 12, 1, 0, 30, 0.1},
    };
    for (const ShapeCase& c : cases) {
        const ShapeParams p = params_of(c);
        const RoundedSprite fast = rasterize_sprite(p), alone = rasterize_sprite_per_pixel(p);
        ASSERT_EQ(fast.pixels.size(), alone.pixels.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < fast.pixels.size(); ++i)
            differ += fast.pixels[i] != alone.pixels[i];
        EXPECT_EQ(differ, 0u) << c.width << "x" << c.height << " radius " << c.radius;
    }
}

// The colour rules (and every channel of a sprite) round as std::lround
// does, halves away from zero: a mix of 0.5 puts every other channel on a
// half.
TEST_F(ShapesTest, ColourRulesRoundHalvesAwayFromZero) {
    for (const double mix : {0.5, 0.07, 0.05, 0.3}) {
        style_metrics.highlight_mix = mix;
        style_metrics.shade_mix = mix;
        for (int c = 0; c < 256; ++c) {
            const Rgb in{c, 255 - c, c / 3};
            const Rgb t = tinted(in), s = shaded(in), d = darkened(in);
            auto up = [&](int v) { return int(std::lround(v + (255 - v) * mix)); };
            auto down = [&](int v, double m) { return int(std::lround(v - v * m)); };
            ASSERT_EQ(t, (Rgb{up(in.red), up(in.green), up(in.blue)})) << mix << " " << c;
            ASSERT_EQ(s, (Rgb{down(in.red, mix), down(in.green, mix), down(in.blue, mix)}))
                << mix << " " << c;
            ASSERT_EQ(d, (Rgb{down(in.red, 0.22), down(in.green, 0.22), down(in.blue, 0.22)})) << c;
        }
    }
}

TEST_F(ShapesTest, BlendIsExactForEveryAlphaAndChannel) {
    std::vector<std::uint32_t> sprite(256), dst(256), out(256);
    for (std::uint32_t d = 0; d < 256; ++d)
        dst[d] = 0xFF000000u | (d << 16) | ((255 - d) << 8) | (d ^ 0x5Au);
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t s = 0; s < 256; ++s) {
            const std::uint32_t sw = (a << 24) | ((s ^ 0xA5u) << 16) | (s << 8) | (255 - s);
            std::fill(sprite.begin(), sprite.end(), sw);
            blend_sprite_row(sprite.data(), dst.data(), out.data(), 256);
            for (std::uint32_t d = 0; d < 256; ++d) {
                auto ch = [&](int shift) {
                    const std::uint32_t sc = (sw >> shift) & 0xFF, dc = (dst[d] >> shift) & 0xFF;
                    return ((sc * a + dc * (255 - a)) / 255) << shift;
                };
                const std::uint32_t expected = ch(16) | ch(8) | ch(0);
                if (out[d] != expected) {
                    FAIL() << std::hex << "A " << a << " S " << sw << " D " << dst[d] << " got "
                           << out[d] << " want " << expected;
                }
            }
        }
    }
}

// In place, the blend tells whether the row's colours changed: what a
// repaint uses to leave rows unsent that it would put back as they were.
TEST_F(ShapesTest, BlendInPlaceTellsWhetherAColourChanged) {
    struct Case {
        const char* name;
        std::uint32_t sprite, below;
        bool changed;
    };
    for (const Case c : {Case{"transparent", 0x00FF0000u, 0x00123456u, false},
                         Case{"opaque, same colour", 0xFF123456u, 0x00123456u, false},
                         Case{"same colour, other top byte", 0xFF123456u, 0xAB123456u, false},
                         Case{"opaque, other colour", 0xFF123457u, 0x00123456u, true},
                         Case{"shadow over black", 0x80000000u, 0x00000000u, false},
                         Case{"shadow over grey", 0x80000000u, 0x00808080u, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> sprite(40, 0), row(40, 0);
        sprite[37] = c.sprite;  // past any vector body
        row[37] = c.below;
        EXPECT_EQ(blend_row_in_place(sprite.data(), row.data(), 40), c.changed);
    }
}

// What a plan sends, applied in memory over a window of `below` words:
// the parts blended, the fills written. Every pixel it touches is
// counted, so that overlapping parts or fills show up.
std::vector<std::uint32_t> apply_plan(const ShapePlan& plan, std::vector<std::uint32_t> below,
                                      std::vector<int>& touched) {
    const auto w = std::size_t(plan.width);
    touched.assign(below.size(), 0);
    for (const ShapePart& part : plan.parts) {
        for (int k = 0; k < part.height; ++k) {
            const std::size_t at = std::size_t(part.y + k) * w + std::size_t(part.x);
            std::uint32_t* row = below.data() + at;
            for_part_row(plan, part, k, 0, part.width,
                         [&](int x, const std::uint32_t* words, int count) {
                             blend_sprite_row(words, row + x, row + x, count);
                         });
            for (int i = 0; i < part.width; ++i) ++touched[at + std::size_t(i)];
        }
    }
    for (const ShapeFill& fill : plan.fills) {
        for (int k = 0; k < fill.height; ++k) {
            for (int i = 0; i < fill.width; ++i) {
                const std::size_t at = std::size_t(fill.y + k) * w + std::size_t(fill.x + i);
                below[at] = fill.color;
                ++touched[at];
            }
        }
    }
    return below;
}

// A plan must leave exactly what blending the whole sprite leaves, over
// any window contents: the parts and fills together cover every pixel
// that is not transparent, once.
TEST_F(ShapesTest, PlanLeavesWhatTheWholeSpriteBlendLeaves) {
    struct Case {
        const char* name;
        int width, height, radius;
        double opacity;
        std::size_t parts;  // 4: the ring around an opaque inside; 1: no inside
        bool read_whole;    // small: the visible box is read back in one piece
    };
    for (const Case c :
         {Case{"graph panel", 920, 190, 18, 0.45, 4, false},
          Case{"list header", 200, 19, 8, 0.45, 4, true}, Case{"button", 100, 34, 8, 0.45, 4, true},
          Case{"entry", 60, 34, 8, 0.225, 4, true},
          Case{"tall, no shadow", 300, 400, 18, 0.0, 4, false},
          Case{"tiny", 3, 3, 1, 0.45, 1, true}}) {
        SCOPED_TRACE(c.name);
        ShapeParams p = control_box();
        p.width = c.width;
        p.height = c.height;
        p.radius = c.radius;
        p.shadow_opacity = c.opacity;
        const RoundedSprite sprite = rasterize_sprite(p);
        const ShapePlan plan = plan_shape(sprite);
        EXPECT_EQ(plan.parts.size(), c.parts);
        EXPECT_EQ(plan.fills.empty(), c.parts == 1);
        EXPECT_EQ(plan.read_whole, c.read_whole);
        if (c.read_whole) {
            // What is read back holds every part and fill.
            const ShapePart& v = plan.visible;
            for (const ShapePart& part : plan.parts) {
                EXPECT_TRUE(part.x >= v.x && part.y >= v.y &&
                            part.x + part.width <= v.x + v.width &&
                            part.y + part.height <= v.y + v.height);
            }
        }
        std::vector<std::uint32_t> below(sprite.pixels.size());
        std::uint32_t seed = 12345;
        for (std::uint32_t& word : below) word = (seed = seed * 1103515245u + 12345u) >> 8;
        std::vector<std::uint32_t> whole(below.size());
        blend_sprite_row(sprite.pixels.data(), below.data(), whole.data(), int(below.size()));
        // Where the sprite is transparent the window keeps its word,
        // top byte and all; elsewhere the top byte of a put word is 0.
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (sprite.pixels[i] == 0) whole[i] = below[i];
        }
        std::vector<int> touched;
        const std::vector<std::uint32_t> planned = apply_plan(plan, below, touched);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            ASSERT_EQ(planned[i], whole[i])
                << "sprite pixel " << i % sprite.width << "," << i / sprite.width;
            ASSERT_LE(touched[i], 1)
                << "sent twice: " << i % sprite.width << "," << i / sprite.width;
            if (sprite.pixels[i] != 0) {
                ASSERT_EQ(touched[i], 1) << i % sprite.width << "," << i / sprite.width;
            }
        }
    }
}

// The cache reads a plan off the rasteriser's half rows without the
// whole sprite ever being written out: it must be the plan of the whole
// sprite, word for word, for shapes odd and even, with and without an
// inside, a border, a shadow above or below.
TEST_F(ShapesTest, CachedPlanIsTheWholeSpritesPlan) {
    const ShapeCase cases[] = {
        {920, 190, 18, 1, 6, 16, 0.45}, {201, 19, 8, 1, 6, 16, 0.45}, {3, 3, 1, 1, 6, 16, 0.2},
        {120, 20, 0, 0, 0, 0, 0},       {333, 41, 10, 3, -4, 8, 0.3}, {41, 300, 20, 3, 2, 1, 1.0},
        {17, 9, 4, 0, 6, 16, 0},        {1, 50, 0, 1, 6, 16, 0.45},   {60, 34, 17, 1, 6, 16, 0.225},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const ShapeParams p = params_of(c);
        const ShapePlan whole = plan_shape(rasterize_sprite(p));
        const ShapePlan& cached = cached_shape(p);
        EXPECT_EQ(cached.width, whole.width);
        EXPECT_EQ(cached.height, whole.height);
        EXPECT_EQ(cached.margin, whole.margin);
        EXPECT_EQ(cached.read_whole, whole.read_whole);
        auto part_fields = [](const ShapePart& q) {
            return std::tuple(q.x, q.y, q.width, q.height, q.offset, q.run_x0, q.run_x1);
        };
        EXPECT_EQ(part_fields(cached.visible), part_fields(whole.visible));
        ASSERT_EQ(cached.parts.size(), whole.parts.size());
        for (std::size_t i = 0; i < whole.parts.size(); ++i)
            EXPECT_EQ(part_fields(cached.parts[i]), part_fields(whole.parts[i])) << "part " << i;
        ASSERT_EQ(cached.fills.size(), whole.fills.size());
        for (std::size_t i = 0; i < whole.fills.size(); ++i) {
            const ShapeFill &a = cached.fills[i], &b = whole.fills[i];
            EXPECT_EQ(std::tuple(a.x, a.y, a.width, a.height, a.color),
                      std::tuple(b.x, b.y, b.width, b.height, b.color))
                << "fill " << i;
        }
        EXPECT_EQ(cached.words, whole.words);
    }
}

TEST_F(ShapesTest, CacheKeepsOneSpritePerShape) {
    const ShapeParams base = control_box();
    const ShapePlan& first = cached_shape(base);
    EXPECT_EQ(&cached_shape(base), &first);
    EXPECT_EQ(sprite_cache_size(), 1u);

    // Every field is part of the key.
    std::vector<ShapeParams> variants(11, base);
    variants[0].width += 1;
    variants[1].height += 1;
    variants[2].radius -= 1;
    variants[3].border_width = 2;
    variants[4].shadow_offset = 5;
    variants[5].shadow_blur = 15;
    variants[6].shadow_opacity = 0.45;
    variants[7].top_color.blue += 1;
    variants[8].bottom_color.red += 1;
    variants[9].border_color.green += 1;
    variants[10].backdrop.red += 1;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        cached_shape(variants[i]);
        EXPECT_EQ(sprite_cache_size(), i + 2) << "variant " << i;
    }
    ShapeParams zero = base, negative_zero = base;
    zero.shadow_opacity = 0.0;
    negative_zero.shadow_opacity = -0.0;
    cached_shape(zero);
    const std::size_t size = sprite_cache_size();
    cached_shape(negative_zero);
    EXPECT_EQ(sprite_cache_size(), size);
}

TEST_F(ShapesTest, CacheIsDroppedWholeOnlyPast1024) {
    auto shape = [](int i) {
        ShapeParams p;
        p.width = 3 + i % 32;
        p.height = 3 + i / 32;
        p.radius = 1;
        return p;
    };
    for (int i = 0; i < 1025; ++i) cached_shape(shape(i));
    EXPECT_EQ(sprite_cache_size(), 1025u);  // added while it held 1024
    cached_shape(shape(7));                 // a hit changes nothing
    EXPECT_EQ(sprite_cache_size(), 1025u);
    cached_shape(shape(1025));  // found 1025: emptied, then added
    EXPECT_EQ(sprite_cache_size(), 1u);
}

}  // namespace

// Whatever part of a shape a drawable's edge cuts off, applying its plan
// to the part that remains writes only that part, and writes there what
// the uncut shape does. Strips of a few columns (and of a few rows) at
// every position through the sprite and past it stand for every window
// width and height: each strip's edges are a left and a right cut, and the
// surface is exactly the strip's size, so a fill running past it is a
// heap overflow under AddressSanitizer.
TEST_F(ShapesTest, EveryCutOfEveryShapeStaysWithinWhatRemains) {
    struct Case {
        const char* name;
        int width, height, radius;
        double factor;  // of the shadow opacity
    };
    // The program's shapes (entry fills, button faces, list header, row
    // and icon panels, the graph panel) and the extremes of the plan.
    for (const Case c : {Case{"entry", 60, 34, 8, 0.5}, Case{"button", 100, 34, 8, 1.0},
                         Case{"wide button", 180, 34, 8, 1.0}, Case{"list header", 200, 19, 8, 1.0},
                         Case{"row square", 14, 14, 7, 1.0}, Case{"icon", 32, 32, 8, 1.0},
                         Case{"graph panel", 920, 190, 18, 1.0},
                         Case{"no shadow", 300, 400, 18, 0.0}, Case{"tiny", 3, 3, 1, 1.0}}) {
        SCOPED_TRACE(c.name);
        ShapeParams p = control_box();
        p.width = c.width;
        p.height = c.height;
        p.radius = c.radius;
        p.shadow_opacity = c.factor * 0.45;
        const ShapePlan plan = plan_shape(rasterize_sprite(p));
        const int w = plan.width, h = plan.height;
        std::vector<std::uint32_t> below(std::size_t(w) * std::size_t(h));
        std::uint32_t seed = 777;
        for (std::uint32_t& word : below) word = (seed = seed * 1103515245u + 12345u) >> 8;
        for (const bool with_fills : {true, false}) {
            std::vector<std::uint32_t> whole = below;
            apply_shape_plan(plan, Rect{0, 0, w, h}, whole.data(), std::size_t(w), with_fills);
            // Apply to `area` clipped to the sprite, on a surface of
            // exactly that size, and compare with the uncut result.
            auto check = [&](Rect area) {
                const Rect in = intersect(area, Rect{0, 0, w, h});
                if (in.empty()) {
                    std::uint32_t none = 0;
                    const RowSpan rows = apply_shape_plan(plan, in, &none, 0, with_fills);
                    ASSERT_GE(rows.first, rows.end) << "empty area changed rows";
                    return;
                }
                std::vector<std::uint32_t> surface(std::size_t(in.area()));
                for (int y = in.y0; y < in.y1; ++y)
                    for (int x = in.x0; x < in.x1; ++x)
                        surface[std::size_t(y - in.y0) * std::size_t(in.width()) +
                                std::size_t(x - in.x0)] =
                            below[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                apply_shape_plan(plan, in, surface.data(), std::size_t(in.width()), with_fills);
                for (int y = in.y0; y < in.y1; ++y)
                    for (int x = in.x0; x < in.x1; ++x)
                        ASSERT_EQ(surface[std::size_t(y - in.y0) * std::size_t(in.width()) +
                                          std::size_t(x - in.x0)],
                                  whole[std::size_t(y) * std::size_t(w) + std::size_t(x)])
                            << "area " << in.x0 << "," << in.y0 << "-" << in.x1 << "," << in.y1
                            << " at " << x << "," << y;
            };
            for (int x = -3; x <= w + 3; ++x) {
                check(Rect{x - 3, 0, x, h});  // a window ending at x, another starting 3 left of it
                check(Rect{x, 0, x, h});      // no column at all
                check(Rect{x, 5, x - 1, h - 5});  // inverted
            }
            for (int y = -3; y <= h + 3; ++y) {
                check(Rect{0, y - 3, w, y});
                check(Rect{0, y, w, y - 1});
            }
        }
    }
}

// A 30-bit visual's pixels hold each 8-bit level as ten bits (255 as the
// top level, as the server widens X colours), and come back as that level.
TEST_F(ShapesTest, PixelFormatConvertsThroughTheMasks) {
    const PixelFormat deep = PixelFormat::from_masks(0x3FF00000u, 0x000FFC00u, 0x000003FFu);
    EXPECT_FALSE(deep.rgb888);
    EXPECT_EQ(deep.to_pixel(0x00FFFFFFu), 0x3FFFFFFFu);
    EXPECT_EQ(deep.to_pixel(0x00FF0000u), 0x3FF00000u);
    EXPECT_EQ(deep.to_pixel(0x00000080u), 0x00000202u);
    const PixelFormat bgr = PixelFormat::from_masks(0x0000FFu, 0x00FF00u, 0xFF0000u);
    EXPECT_FALSE(bgr.rgb888);
    EXPECT_EQ(bgr.to_pixel(0x00123456u), 0x00563412u);
    const PixelFormat usual = PixelFormat::from_masks(0xFF0000u, 0x00FF00u, 0x0000FFu);
    EXPECT_TRUE(usual.rgb888);
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t word = v << 16 | (255 - v) << 8 | (v * 7 & 0xFF);
        EXPECT_EQ(deep.to_word(deep.to_pixel(word)), word);
        EXPECT_EQ(bgr.to_word(bgr.to_pixel(word)), word);
        EXPECT_EQ(usual.to_pixel(word), word);
    }
}
