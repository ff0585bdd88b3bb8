// SPDX-License-Identifier: MIT
// Fonts, styles, pixels and text measurement, with their caches.
//
// The pure tests run without a server (no font: 8 px per byte). The rest
// use a private Xvfb and count Xlib calls through text_cache_counters(),
// and X requests through NextRequest(), instead of timing anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_styles.h"
#include "harness/xharness.h"
#include "toolkit/render/color.h"
#include "toolkit/render/context.h"
#include "toolkit/render/text.h"
#include "toolkit/render/width_cache.h"

namespace {

// Every test starts with empty caches, zero counters and BRAMBLE_NO_CACHE
// unset, and leaves things that way.
void fresh_caches(const char* no_cache = nullptr) {
    if (no_cache) {
        setenv("BRAMBLE_NO_CACHE", no_cache, 1);
    } else {
        unsetenv("BRAMBLE_NO_CACHE");
    }
    reset_text_caches_for_testing();
    text_cache_counters() = TextCacheCounters{};
}

class TextPure : public ::testing::Test {
protected:
    void SetUp() override { fresh_caches(); }
    void TearDown() override { fresh_caches(); }
};

Style named(const std::string& name, int radius) {
    Style style;
    style.valid = true;
    style.name = name;
    style.radius = radius;
    return style;
}

// ------------------------------------------------------------ no server

TEST_F(TextPure, WidthWithoutFontIsEightPerByte) {
    EXPECT_EQ(text_width(nullptr, "CACHE"), 40);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    EXPECT_EQ(text_width(nullptr, std::string_view("a\0b", 3)), 24);  // bytes, NUL included
    EXPECT_EQ(text_cache_counters().width_measures, 0);
    EXPECT_EQ(width_cache_size(), 0u);
}

TEST_F(TextPure, FitTextWithoutFont) {
    // "Run selftest" is 12 bytes = 96 px; "..." is 24 px.
    const Style style = empty_style();
    struct Case {
        int max_width;
        const char* expected;
    } cases[] = {
        {0, ""},  // nothing fits
        {-3, ""},
        {96, "Run selftest"},  // exactly its width
        {500, "Run selftest"},
        {95, "Run self..."},  // 8 bytes + "..." = 88
        {32, "R..."},
        {31, "..."},  // room for "..." but not one more byte
        {24, "..."},
        {23, "Ru"},  // narrower than "...": bare prefix, no dots
        {8, "R"},
        {7, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_text(style, "Run selftest", c.max_width), c.expected)
            << "max_width " << c.max_width;
    }
    EXPECT_EQ(fit_text(style, "", 10), "");
}

TEST_F(TextPure, FitTextCutsBytesNotCharacters) {
    // "é" is two bytes; room for one byte before "..." splits it.
    EXPECT_EQ(fit_text(empty_style(), "\xc3\xa9\xc3\xa9x", 39), "\xc3...");
}

TEST_F(TextPure, EmptyStyle) {
    const Style style = empty_style();
    EXPECT_FALSE(style.valid);
    EXPECT_EQ(style.border_width, 1);
    EXPECT_EQ(style.radius, 0);
    EXPECT_EQ(style.font, nullptr);
    EXPECT_TRUE(style.name.empty());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(style.pixels[i], 0u);
        EXPECT_EQ(style.colors[i], Rgb{});
    }
    EXPECT_EQ(font_height(style), 0);
}

// The width cache's container: keys that differ only in their font, their
// length or a NUL byte are distinct; every one of its 8193 entries is
// found again (however their hashes collide); a text long enough to move
// the arena keeps every earlier entry; a clear forgets them all and the
// table fills again as before.
TEST(WidthTable, KeepsEveryEntryAndForgetsThemOnClear) {
    WidthTable table;
    int width = 0;
    EXPECT_FALSE(table.find(1, "", width));
    struct Key {
        std::uint32_t font;
        std::string_view text;
    };
    const Key distinct[] = {{1, ""},
                            {2, ""},
                            {1, "A"},
                            {1, std::string_view("A\0", 2)},
                            {1, std::string_view("A\0B", 3)},
                            {2, "A"},
                            {1, "ABCDEFGH"},
                            {1, "ABCDEFGHI"}};
    int w = 0;
    for (const Key& k : distinct) ASSERT_TRUE(table.insert(k.font, k.text, w++));
    w = 0;
    for (const Key& k : distinct) {
        ASSERT_TRUE(table.find(k.font, k.text, width)) << k.text;
        EXPECT_EQ(width, w++) << k.text;
    }

    for (int round = 0; round < 2; ++round) {
        table.clear();
        EXPECT_EQ(table.size(), 0u);
        EXPECT_FALSE(table.find(1, "A", width)) << "kept across a clear";
        const std::string long_text(1 << 20, 'x');
        for (std::size_t i = 0; i + 1 < WidthTable::capacity; ++i) {
            ASSERT_TRUE(table.insert(7, "row " + std::to_string(i), int(i)));
        }
        ASSERT_TRUE(table.insert(7, long_text, -3));  // grows the arena, which may move
        EXPECT_FALSE(table.insert(7, "one too many", 0));
        EXPECT_EQ(table.size(), WidthTable::capacity);
        for (std::size_t i = 0; i + 1 < WidthTable::capacity; ++i) {
            ASSERT_TRUE(table.find(7, "row " + std::to_string(i), width)) << i;
            ASSERT_EQ(width, int(i));
        }
        ASSERT_TRUE(table.find(7, long_text, width));
        EXPECT_EQ(width, -3);
        EXPECT_FALSE(table.find(8, "row 1", width));
        EXPECT_FALSE(table.find(7, "row 1 ", width));
    }
}

// Near copies, as a watch measures them (a status line per sample), are
// stored as their differences from an earlier text of the same length:
// against a plain map, every text put in is found with its width, and
// every other near copy (a byte changed inside a stored difference, next
// to one, at either end, or a different font) is not.
TEST(WidthTable, NearCopiesAreFoundExactlyAsAMapWould) {
    WidthTable table;
    std::map<std::pair<std::uint32_t, std::string>, int> truth;
    std::mt19937 random(20261224);
    const std::string lines[] = {"sample 1799 - total slab 281.9 MiB across 237 caches",
                                 "live: 1798 samples; total min 278.9 MiB max 281.9 MiB",
                                 "0123456789abcdef"};
    auto near_copy = [&](const std::string& line) {
        std::string text = line;
        const int changes = int(random() % 6);
        for (int c = 0; c < changes; ++c) text[random() % text.size()] = char('0' + random() % 10);
        return text;
    };
    std::vector<std::pair<std::uint32_t, std::string>> probes;
    for (int i = 0; i < 6000; ++i) {
        const std::uint32_t font = 1 + std::uint32_t(random() % 2);
        std::string text = near_copy(lines[random() % 3]);
        probes.emplace_back(font, text);
        if (i % 2 == 0 && !truth.count({font, text})) {
            ASSERT_TRUE(table.insert(font, text, i));
            truth[{font, text}] = i;
        }
    }
    for (const auto& [font, text] : probes) {
        int width = -1;
        const auto expected = truth.find({font, text});
        ASSERT_EQ(table.find(font, text, width), expected != truth.end()) << font << " " << text;
        if (expected != truth.end()) {
            EXPECT_EQ(width, expected->second) << text;
        }
    }
}

TEST_F(TextPure, FindStyleFallbacks) {
    RenderContext context;
    context.styles = {named("default", 1), named("dark", 2), named("dark", 3)};
    context.current = 1;
    EXPECT_EQ(find_style(context, "default").radius, 1);
    EXPECT_EQ(find_style(context, "dark").radius, 2);     // first of equal names
    EXPECT_EQ(find_style(context, "Default").radius, 2);  // case-sensitive: current
    EXPECT_EQ(find_style(context, "nope").radius, 2);
    EXPECT_EQ(find_style(context, "").radius, 2);
    EXPECT_EQ(context.current, 1);
    // A name match leaves an out-of-range current alone.
    context.current = 7;
    EXPECT_EQ(find_style(context, "dark").radius, 2);
    EXPECT_EQ(context.current, 7);
}

TEST_F(TextPure, FindStyleResetsOutOfRangeCurrent) {
    for (int current : {5, 2, -1}) {
        RenderContext context;
        context.styles = {named("default", 1), named("dark", 2)};
        context.current = current;
        EXPECT_EQ(find_style(context, "missing").radius, 1) << current;
        EXPECT_EQ(context.current, 0) << current;
    }
}

TEST_F(TextPure, FindStyleOnEmptyList) {
    RenderContext context;
    context.current = 3;
    const Style style = find_style(context, "default");
    EXPECT_FALSE(style.valid);
    EXPECT_EQ(style.border_width, 1);
    EXPECT_EQ(context.current, 3);
}

TEST_F(TextPure, FontFailureMessage) {
    EXPECT_EQ(font_failure_message(main_style_font),
              "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, "
              "helvetica)\n");
    EXPECT_EQ(font_failure_message(""), "Failed to load any font (tried: fixed, helvetica)\n");
}

TEST_F(TextPure, ColourRequestShiftsChannels) {
    const XColor white = rgb_to_xcolor(255, 255, 255);
    EXPECT_EQ(white.red, 0xFF00);
    EXPECT_EQ(white.green, 0xFF00);
    EXPECT_EQ(white.blue, 0xFF00);
    EXPECT_EQ(white.flags, DoRed | DoGreen | DoBlue);
    const XColor mixed = rgb_to_xcolor(1, 2, 0);
    EXPECT_EQ(mixed.red, 0x0100);
    EXPECT_EQ(mixed.green, 0x0200);
    EXPECT_EQ(mixed.blue, 0);
}

TEST_F(TextPure, NoCacheSwitchValues) {
    struct Case {
        const char* value;  // null: unset
        bool disabled;
    } cases[] = {{"1", true},   {"on", true},    {nullptr, false}, {"", false},   {"0", false},
                 {"ON", false}, {"true", false}, {"1 ", false},    {"off", false}};
    for (const Case& c : cases) {
        fresh_caches(c.value);
        EXPECT_EQ(text_caches_disabled(), c.disabled) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(TextPure, NoCacheSwitchResolvedOnce) {
    fresh_caches("1");
    EXPECT_TRUE(text_caches_disabled());
    unsetenv("BRAMBLE_NO_CACHE");
    EXPECT_TRUE(text_caches_disabled());  // still the first answer
    reset_text_caches_for_testing();
    EXPECT_FALSE(text_caches_disabled());
}

// ------------------------------------------------------------ with Xvfb

class TextX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<xh::Xvfb>(); }
    static void TearDownTestSuite() {
        fresh_caches();  // drop pointers into the closing connection first
        server.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server && server->ok()) << "Xvfb did not start";
        display = server->display();
        fresh_caches();
    }
    void TearDown() override { fresh_caches(); }

    RenderContext make_context() const {
        RenderContext context;
        context.display = display;
        context.screen = DefaultScreen(display);
        context.window = RootWindow(display, context.screen);
        context.gc = DefaultGC(display, context.screen);
        return context;
    }

    // The application's two styles.
    static void load_app_styles(RenderContext& context) { load_main_styles(context, nullptr); }

    XFontStruct* fixed() const { return load_font_cached(display, "fixed"); }

    static std::unique_ptr<xh::Xvfb> server;
    Display* display = nullptr;
};

std::unique_ptr<xh::Xvfb> TextX::server;

TEST_F(TextX, LoadStyleFillsEveryField) {
    RenderContext context = make_context();
    testing::internal::CaptureStdout();
    load_app_styles(context);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(context.styles.size(), 2u);
    const Style& style = context.styles[0];
    EXPECT_EQ(style.name, "default");
    EXPECT_TRUE(style.valid);
    EXPECT_EQ(style.radius, 6);
    EXPECT_EQ(style.border_width, 1);
    ASSERT_NE(style.font, nullptr);
    EXPECT_EQ(font_height(style), style.font->ascent + style.font->descent);
    EXPECT_GT(font_height(style), 0);
    EXPECT_EQ(style.colors[style_fill], (Rgb{225, 225, 225}));
    EXPECT_EQ(style.colors[style_text], (Rgb{20, 20, 20}));
    // 24-bit TrueColor: the pixel is the colour itself.
    EXPECT_EQ(style.pixels[style_fill], 0xE1E1E1u);
    EXPECT_EQ(style.pixels[style_active_fill], 0x787878u);
    EXPECT_EQ(style.pixels[style_border], 0x3C3C3Cu);
    EXPECT_EQ(style.pixels[style_text], 0x141414u);
    EXPECT_EQ(context.styles[1].pixels[style_fill], 0x2D2D30u);
    EXPECT_EQ(context.styles[1].font, style.font);  // one font, shared
}

TEST_F(TextX, UnknownPatternFallsBackToFixedSilently) {
    RenderContext context = make_context();
    testing::internal::CaptureStdout();
    load_style(context, "s", {}, {}, {}, {}, 0, 2, "-nosuch-font-that-does-not-exist-*");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(context.styles.size(), 1u);
    EXPECT_EQ(context.styles[0].font, fixed());
    EXPECT_EQ(context.styles[0].border_width, 2);
    EXPECT_EQ(text_cache_counters().font_loads, 2);  // the pattern, then "fixed"
}

TEST_F(TextX, FailedFontIsAskedAgain) {
    EXPECT_EQ(load_font_cached(display, ""), nullptr);
    EXPECT_EQ(text_cache_counters().font_loads, 0);
    EXPECT_EQ(load_font_cached(display, "-nosuch-font-*"), nullptr);
    EXPECT_EQ(load_font_cached(display, "-nosuch-font-*"), nullptr);
    EXPECT_EQ(text_cache_counters().font_loads, 2);
    XFontStruct* font = fixed();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(fixed(), font);
    EXPECT_EQ(text_cache_counters().font_loads, 3);
}

// Font ids and pixels belong to one connection: another display must get
// its own entries, never a neighbour's.
TEST_F(TextX, CachesAreKeyedByDisplay) {
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    XFontStruct* mine = fixed();
    XFontStruct* theirs = load_font_cached(other, "fixed");
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(text_cache_counters().font_loads, 2);
    alloc_pixel(display, 0, 10, 20, 30);
    alloc_pixel(other, 0, 10, 20, 30);
    EXPECT_EQ(text_cache_counters().color_allocs, 2);
    fresh_caches();
    XCloseDisplay(other);
}

TEST_F(TextX, PixelForWhiteAndSecondCallIsFree) {
    const int screen = DefaultScreen(display);
    ASSERT_EQ(DefaultDepth(display, screen), 24);
    EXPECT_EQ(alloc_pixel(display, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(alloc_pixel(display, screen, 1, 2, 3), 0x010203u);
    EXPECT_EQ(text_cache_counters().color_allocs, 2);
    const unsigned long before = NextRequest(display);
    EXPECT_EQ(alloc_pixel(display, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(NextRequest(display), before);
    EXPECT_EQ(text_cache_counters().color_allocs, 2);
    // The key keeps the low 8 bits of each channel.
    EXPECT_EQ(alloc_pixel(display, screen, 256 + 1, 2, 3), 0x010203u);
    EXPECT_EQ(text_cache_counters().color_allocs, 2);
}

TEST_F(TextX, WidthCacheHitMeasuresOnce) {
    XFontStruct* font = fixed();
    ASSERT_NE(font, nullptr);
    const int width = text_width(font, "OBJECTS");
    EXPECT_EQ(width, XTextWidth(font, "OBJECTS", 7));
    EXPECT_EQ(text_width(font, "OBJECTS"), width);
    EXPECT_EQ(text_width(font, "OBJECTS"), width);
    EXPECT_EQ(text_cache_counters().width_measures, 1);
    EXPECT_EQ(width_cache_size(), 1u);
    // Same bytes in another font are a different key.
    XFontStruct* other = load_font_cached(display, main_style_font);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->fid, font->fid);
    text_width(other, "OBJECTS");
    EXPECT_EQ(text_cache_counters().width_measures, 2);
    // Embedded NULs are part of the key: "A\0B" is not "A".
    text_width(font, std::string_view("A\0B", 3));
    text_width(font, "A");
    EXPECT_EQ(text_cache_counters().width_measures, 4);
}

TEST_F(TextX, WidthCacheBound) {
    XFontStruct* font = fixed();
    ASSERT_NE(font, nullptr);
    for (int i = 0; i < 8192; ++i) text_width(font, "row " + std::to_string(i));
    ASSERT_EQ(width_cache_size(), 8192u);
    text_width(font, "row 8192");
    EXPECT_EQ(width_cache_size(), 8193u);
    EXPECT_EQ(text_cache_counters().width_cache_clears, 0);
    text_width(font, "row 0");  // a hit neither grows nor clears
    EXPECT_EQ(width_cache_size(), 8193u);
    text_width(font, "row 8193");
    EXPECT_EQ(width_cache_size(), 1u);
    EXPECT_EQ(text_cache_counters().width_cache_clears, 1);
    const long measured = text_cache_counters().width_measures;
    text_width(font, "row 8193");
    text_width(font, "row 0");  // gone with the clear
    EXPECT_EQ(text_cache_counters().width_measures, measured + 1);
}

TEST_F(TextX, FitTextWithFont) {
    RenderContext context = make_context();
    load_app_styles(context);
    ASSERT_FALSE(context.styles.empty());
    const Style style = context.styles[0];
    const std::string text = "Run selftest";
    const int full = text_width(style.font, text);
    const int dots = text_width(style.font, "...");
    const int one_more = text_width(style.font, "R...");
    ASSERT_GT(one_more, dots);
    EXPECT_EQ(fit_text(style, text, 0), "");
    EXPECT_EQ(fit_text(style, text, full), text);
    EXPECT_EQ(fit_text(style, text, dots), "...");
    EXPECT_EQ(fit_text(style, text, one_more - 1), "...");
    EXPECT_EQ(fit_text(style, text, one_more), "R...");
    const std::string bare = fit_text(style, text, dots - 1);
    EXPECT_EQ(bare.find("..."), std::string::npos);
    EXPECT_EQ(text.compare(0, bare.size(), bare), 0);
    // Whatever the budget, the result fits and is the longest that does.
    for (int max = 1; max < full; ++max) {
        const std::string fitted = fit_text(style, text, max);
        EXPECT_LE(text_width(style.font, fitted), max) << max;
        const bool dotted = fitted.size() >= 3 && fitted.ends_with("...");
        const std::size_t kept = dotted ? fitted.size() - 3 : fitted.size();
        if (kept < text.size()) {
            std::string longer = text.substr(0, kept + 1) + (dotted ? "..." : "");
            EXPECT_GT(text_width(style.font, longer), max) << max;
        }
    }
}

// The switch is read once and covers all three caches.
TEST_F(TextX, NoCacheSwitchCoversEveryCache) {
    struct Case {
        const char* value;
        long font_loads;  // for the two application styles
        long measures;    // three equal widths
        long allocs;      // eight style colours plus one colour twice
    } cases[] = {{nullptr, 1, 1, 9}, {"1", 2, 3, 10}, {"on", 2, 3, 10}, {"true", 1, 1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        fresh_caches(c.value);
        RenderContext context = make_context();
        load_app_styles(context);
        ASSERT_EQ(context.styles.size(), 2u);
        EXPECT_EQ(text_cache_counters().font_loads, c.font_loads);
        for (int i = 0; i < 3; ++i) text_width(context.styles[0].font, "Refresh");
        EXPECT_EQ(text_cache_counters().width_measures, c.measures);
        EXPECT_EQ(width_cache_size(), c.measures == 1 ? 1u : 0u);
        alloc_pixel(display, context.screen, 1, 1, 1);
        alloc_pixel(display, context.screen, 1, 1, 1);
        EXPECT_EQ(text_cache_counters().color_allocs, c.allocs);
    }
}

// An 8-bit PseudoColor server whose colormap is full: XAllocColor fails,
// the answer is black, and the failure is not remembered.
TEST(TextPseudoColor, FailedAllocationGivesBlackAndIsNotStored) {
    fresh_caches();
    xh::Xvfb server(640, 480, 8);
    ASSERT_TRUE(server.ok());
    Display* display = server.display();
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (visual->c_class != PseudoColor) GTEST_SKIP() << "no PseudoColor default visual";
    const Colormap map = DefaultColormap(display, screen);
    std::vector<unsigned long> cells;
    unsigned long cell = 0;
    while (XAllocColorCells(display, map, False, nullptr, 0, &cell, 1)) cells.push_back(cell);
    ASSERT_FALSE(cells.empty());
    const unsigned long black = BlackPixel(display, screen);
    EXPECT_EQ(alloc_pixel(display, screen, 12, 34, 56), black);
    EXPECT_EQ(alloc_pixel(display, screen, 12, 34, 56), black);
    EXPECT_EQ(text_cache_counters().color_allocs, 2);
    XFreeColors(display, map, cells.data(), static_cast<int>(cells.size()), 0);
    const unsigned long pixel = alloc_pixel(display, screen, 12, 34, 56);
    EXPECT_EQ(text_cache_counters().color_allocs, 3);
    XColor back{};
    back.pixel = pixel;
    XQueryColor(display, map, &back);
    EXPECT_EQ(back.red >> 8, 12);
    EXPECT_EQ(back.green >> 8, 34);
    EXPECT_EQ(back.blue >> 8, 56);
    fresh_caches();
}

}  // namespace

// On a TrueColor screen the pixel is computed, with no request: it must be
// the one XAllocColor gives, at every depth whose channels are cut
// differently (5-5-5 at 15 bits, 5-6-5 at 16, 8 at 24, 10 at 30), for colours asked
// both ways the program asks (shifted by 8, and widened by 257).
TEST(TextTrueColor, ComputedPixelIsWhatXAllocColorGives) {
    for (const int depth : {15, 16, 24, 30}) {
        SCOPED_TRACE(depth);
        fresh_caches();
        xh::Xvfb server(320, 240, depth);
        ASSERT_TRUE(server.ok());
        Display* display = server.display();
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        ASSERT_EQ(visual->c_class, TrueColor);
        const Colormap map = DefaultColormap(display, screen);
        int mismatches = 0;
        for (int c = 0; c < 256 && mismatches < 5; ++c) {
            for (const bool widened : {false, true}) {
                XColor computed = rgb_to_xcolor(c, 255 - c, (c * 37) & 0xFF);
                if (widened) {
                    computed.red = static_cast<unsigned short>(c * 257);
                    computed.green = static_cast<unsigned short>((255 - c) * 257);
                    computed.blue = static_cast<unsigned short>(((c * 37) & 0xFF) * 257);
                }
                XColor asked = computed;
                true_color_pixel(*visual, depth, computed);
                ASSERT_TRUE(XAllocColor(display, map, &asked));
                const bool same = computed.pixel == asked.pixel && computed.red == asked.red &&
                                  computed.green == asked.green && computed.blue == asked.blue;
                if (!same) ++mismatches;
                EXPECT_TRUE(same) << "colour " << c << (widened ? " widened" : " shifted")
                                  << ": computed " << std::hex << computed.pixel << ", server "
                                  << asked.pixel;
            }
        }
        // And through the cache's front door: no request at all.
        const unsigned long before = NextRequest(display);
        alloc_pixel(display, screen, 12, 200, 99);
        EXPECT_EQ(NextRequest(display), before);
        EXPECT_EQ(text_cache_counters().color_allocs, 1);
    }
    fresh_caches();
}
