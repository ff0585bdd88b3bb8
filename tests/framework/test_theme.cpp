// SPDX-License-Identifier: MIT
// The theme catalogue, lookup, colour choice and the style metrics a theme
// switches on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/options.h"
#include "framework/theme.h"

namespace {

// Checks the theme table, the name lookup, the printed list, the metrics a theme switches on and
// the choice between a theme colour and a fallback, mostly against literal values. The code under
// test works on process-wide state (style_metrics, app_options, current_theme and the
// BRAMBLE_ROUNDED environment variable), so the tests share a fixture that resets all four around
// each one. Tests that loop over themes or environment values also reset style_metrics per pass,
// since the fixture acts only between tests. Palette slots are compared as one number: red 0x2e,
// green 0x34, blue 0x40 packs to 0x2e3440.
std::uint32_t packed(ThemeColor c) {
    return (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
}

// Restores the process-wide selection state each test may change.
class ThemeTest : public ::testing::Test {
protected:
    // Resetting before the test as well keeps out a BRAMBLE_ROUNDED inherited from the calling
    // shell.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        unsetenv("BRAMBLE_ROUNDED");
        style_metrics = default_style_metrics;
        app_options = AppOptions{};
        current_theme = nullptr;
    }
};

// Exact equality is enough even for fractional fields, because expected values are copied defaults
// or plain literals. A field added to StyleMetrics must be added here too, or a change in it goes
// unnoticed.
bool same_metrics(const StyleMetrics& a, const StyleMetrics& b) {
    return a.rounded_style == b.rounded_style && a.base_radius == b.base_radius &&
           a.radius_scale_large == b.radius_scale_large &&
           a.radius_scale_small == b.radius_scale_small && a.inset_scale == b.inset_scale &&
           a.panel_border_width == b.panel_border_width && a.shadow_offset == b.shadow_offset &&
           a.shadow_blur == b.shadow_blur && a.shadow_alpha == b.shadow_alpha &&
           a.highlight_mix == b.highlight_mix && a.shade_mix == b.shade_mix &&
           a.backdrop_rgb == b.backdrop_rgb;
}

TEST_F(ThemeTest, CatalogueRowsInOrderWithDarkFlags) {
    struct Row {
        const char* name;
        const char* display_name;
        bool dark;
    };
    // Sized by theme_count: a shrunken catalogue does not compile, and an added theme leaves a
    // zeroed row whose null name fails the comparison.
    const Row expected[theme_count] = {
        {"github-dark", "GitHub Dark", true},
        {"one-dark", "One Dark", true},
        {"dracula", "Dracula", true},
        {"monokai", "Monokai", true},
        {"tokyo-night", "Tokyo Night", true},
        {"catppuccin-mocha", "Catppuccin Mocha", true},
        {"nord", "Nord", true},
        {"solarized-dark", "Solarized Dark", true},
        {"gruvbox-dark", "Gruvbox Dark", true},
        {"github-light", "GitHub Light", false},
        {"catppuccin-latte", "Catppuccin Latte", false},
        {"solarized-light", "Solarized Light", false},
    };
    for (int i = 0; i < theme_count; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(themes[i].name, expected[i].name);
        EXPECT_STREQ(themes[i].display_name, expected[i].display_name);
        EXPECT_EQ(themes[i].dark, expected[i].dark);
        // Compares addresses, so lookup must return the table's own entry and not an equal copy.
        EXPECT_EQ(find_theme(expected[i].name), &themes[i]);
    }
    EXPECT_STREQ(themes[6].description, "Arctic north-bluish polar-night and frost palette.");
    EXPECT_STREQ(themes[11].description,
                 "Ink-on-cream Solarized counterpart sharing the accent set.");
}

TEST_F(ThemeTest, SlotColoursMatchThePalettes) {
    struct Spot {
        const char* theme;
        int slot;
        std::uint32_t rgb;
    };
    // Raw slot numbers pin the order of the colour array too: moving a listed slot fails here even
    // if its slot_ constant moves along.
    const Spot spots[] = {
        {"github-dark", 0, 0x0d1117},
        {"github-dark", 17, 0xf778ba},
        {"one-dark", 4, 0x3e4451},
        {"dracula", 5, 0x44475a},
        {"monokai", 9, 0xf92672},
        {"tokyo-night", 16, 0xff9e64},
        {"catppuccin-mocha", 3, 0xcba6f7},
        {"nord", 0, 0x2e3440},
        {"nord", 1, 0xeceff4},
        {"nord", 2, 0x3b4252},
        {"nord", 6, 0xd8dee9},
        {"solarized-dark", 4, 0x073642},
        {"gruvbox-dark", 17, 0xebdbb2},
        {"github-light", 0, 0xffffff},
        {"github-light", 4, 0xddf4ff},
        {"catppuccin-latte", 7, 0x2f8a20},
        {"catppuccin-latte", 12, 0xdf8e1d},
        {"solarized-light", 11, 0x6b7f00},
        {"solarized-light", 17, 0xd33682},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(std::string(spot.theme) + " slot " + std::to_string(spot.slot));
        const Theme* theme = find_theme(spot.theme);
        ASSERT_NE(theme, nullptr);
        EXPECT_EQ(packed(theme->colors[spot.slot]), spot.rgb);
    }
}

TEST_F(ThemeTest, LookupIsExactAndCaseSensitive) {
    // Near misses in case, blanks at either end and a trailing newline, plus a bare prefix:
    // "github" starts two names and must match neither.
    for (const char* name : {"Nord", "nord ", " nord", "NORD", "", "nord\n", "github"}) {
        EXPECT_EQ(find_theme(name), nullptr) << "'" << name << "'";
    }
    EXPECT_EQ(find_theme(nullptr), nullptr);
}

TEST_F(ThemeTest, ThemeListLinesEndInDarkOrLight) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    print_theme_list(stream);
    // Switching a stdio stream from writing to reading needs a reposition in between, and reading
    // must start at the heading.
    std::rewind(stream);
    // A longer line would come back from fgets in pieces and be counted as several rows.
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "Available themes (--theme <name> or BRAMBLE_THEME=<name>):\n");
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line,
                 "  github-dark          GitHub Primer dark; most-installed VS Code color theme "
                 "family. (dark)\n");
    // Starts at one because the github-dark line has already been read above.
    int rows = 1;
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        ++rows;
        const std::string text = line;
        // Relies on catalogue order: rows 1 to 9 are dark, and row 10, github-light, is the first
        // light one.
        const std::string tail = rows <= 9 ? " (dark)\n" : " (light)\n";
        // The size check must come first, as the unsigned subtraction would wrap around on a
        // shorter line.
        EXPECT_TRUE(text.size() > tail.size() &&
                    text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
    }
    EXPECT_EQ(rows, theme_count);
    std::fclose(stream);
}

TEST_F(ThemeTest, NoThemeKeepsStartMetrics) {
    apply_theme_style(nullptr);
    EXPECT_TRUE(same_metrics(style_metrics, default_style_metrics));
    EXPECT_FALSE(style_metrics.rounded_style);
}

TEST_F(ThemeTest, ThemeSwitchesOnRoundedStyleWithShadowFromDarkFlag) {
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.name);
        style_metrics = default_style_metrics;
        apply_theme_style(&theme);
        // Starting from the defaults and changing three fields also asserts that a theme leaves
        // all the others alone.
        StyleMetrics expected = default_style_metrics;
        expected.rounded_style = true;
        expected.shadow_alpha = theme.dark ? 0.45 : 0.18;
        expected.backdrop_rgb = to_rgb(theme.colors[slot_background]);
        EXPECT_TRUE(same_metrics(style_metrics, expected));
    }
    // Applied over the loop's last theme without a reset, so the new backdrop must replace the old
    // one. The literal 255s also check to_rgb, which the loop uses for its own expectation.
    apply_theme_style(find_theme("github-light"));
    EXPECT_EQ(style_metrics.shadow_alpha, 0.18);
    EXPECT_EQ(style_metrics.backdrop_rgb, (Rgb{255, 255, 255}));
}

TEST_F(ThemeTest, RoundedOptOutOnlyForExactZeroOrOff) {
    struct Case {
        const char* value;
        bool rounded;
    };
    const Case cases[] = {
        {"0", false}, {"off", false}, {"OFF", true}, {"false", true},
        {"no", true}, {"00", true},   {"", true},    {"off ", true},
    };
    const Theme* nord = find_theme("nord");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("BRAMBLE_ROUNDED='") + c.value + "'");
        style_metrics = default_style_metrics;
        // The final 1 overwrites the value from the previous pass; with 0 every case would run
        // with "0".
        setenv("BRAMBLE_ROUNDED", c.value, 1);
        apply_theme_style(nord);
        EXPECT_EQ(style_metrics.rounded_style, c.rounded);
        // Opting out leaves every metric at its start value.
        const Rgb backdrop = c.rounded ? Rgb{0x2e, 0x34, 0x40} : Rgb{13, 17, 23};
        EXPECT_EQ(style_metrics.backdrop_rgb, backdrop);
    }
}

TEST_F(ThemeTest, PickColorNeedsSelectedThemeAndSlot) {
    const Theme* nord = find_theme("nord");
    const Rgb fallback{225, 225, 225};
    EXPECT_EQ(pick_color(&nord->colors[slot_surface], fallback), fallback);
    // Only this assignment differs between the two calls, so it alone turns 225, 225, 225 into the
    // surface colour 0x3b4252.
    app_options.theme = nord;
    EXPECT_EQ(pick_color(&nord->colors[slot_surface], fallback), (Rgb{0x3b, 0x42, 0x52}));
    // The theme is still selected here, so the fallback can only come from the null slot.
    EXPECT_EQ(pick_color(nullptr, fallback), fallback);
}

}  // namespace
