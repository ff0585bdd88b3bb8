// SPDX-License-Identifier: MIT
// Label: the shown text, the line layout and where draw() puts it, then
// real drawing on Xvfb with the "fixed" font, without and with a theme.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "toolkit/render/draw_ops.h"
#include "toolkit/widgets/label.h"
#include "widget_window.h"

namespace {

using Lines = std::vector<std::string>;

Label make_label(int x, int y, int w, int h, RenderContext* ctx = nullptr) {
    return Label(nullptr, 0, 0, nullptr, ctx, x, y, w, h);
}

class LabelLayout : public wt::NoTheme {};

TEST_F(LabelLayout, MnemonicAmpersands) {
    const Style style = empty_style();
    struct Case {
        const char* text;
        bool mnemonics;
        const char* shown;
    } cases[] = {
        {"a&b", true, "ab"},
        {"a&&b", true, "a&b"},
        {"ab&", true, "ab"},
        {"&&&", true, "&"},
        {"&", true, ""},
        {"&Refresh", true, "Refresh"},
        {"a&b&&c&", false, "a&b&&c&"},
    };
    for (const Case& c : cases) {
        Label label = make_label(0, 0, 400, 20);
        label.text = c.text;
        label.mnemonics = c.mnemonics;
        EXPECT_EQ(layout_lines(label, style), Lines{c.shown}) << c.text;
    }
}

// Without a font every byte is 8 pixels; the inset is 2 on each side.
TEST_F(LabelLayout, WrapsAtSpacesOnly) {
    const Style style = empty_style();
    struct Case {
        const char* text;
        int width;  // available width + 4
        Lines lines;
    } cases[] = {
        {"one two three", 4 + 60, {"one two", "three"}},
        {"one two three", 4 + 104, {"one two three"}},     // exactly fits
        {"one two three", 4 + 103, {"one two", "three"}},  // one pixel short
        {"abcdefghijklmnopqrstuvwxyz", 4 + 16, {"abcdefghijklmnopqrstuvwxyz"}},
        {"a  b", 4 + 8, {"a", "b"}},        // the empty word between the spaces
        {"a  b", 4 + 40, {"a  b"}},         // kept when it fits
        {" lead", 4 + 200, {"lead"}},       // an empty first word is absorbed
        {"a\nb c", 4 + 24, {"a\nb", "c"}},  // a newline breaks nothing
        {"", 4 + 40, {""}},
        {"&&x &y", 4 + 24, {"&x", "y"}},  // wraps the shown text
    };
    for (const Case& c : cases) {
        Label label = make_label(0, 0, c.width, 20);
        label.text = c.text;
        label.wrap = true;
        EXPECT_EQ(layout_lines(label, style), c.lines) << '"' << c.text << "\" in " << c.width;
    }
}

TEST_F(LabelLayout, WrapUsesTheRoundedInset) {
    wt::select_theme("nord");  // inset 14 (no font: basis 16 * 0.9)
    const Style style = empty_style();
    Label label = make_label(0, 0, 28 + 56, 20);
    label.text = "one two three";
    label.wrap = true;
    EXPECT_EQ(layout_lines(label, style), (Lines{"one two", "three"}));
    label.right += 47;
    EXPECT_EQ(layout_lines(label, style), (Lines{"one two", "three"}));
    label.right += 1;
    EXPECT_EQ(layout_lines(label, style), (Lines{"one two three"}));
}

// The "Top:" caption of the main window: 20, 545, 45 x 34, a font of
// ascent 11 and descent 2.
TEST_F(LabelLayout, CaptionPositionWithAndWithoutRoundedStyle) {
    XFontStruct font = wt::fake_font(6, 11, 2);
    const Style style = wt::style_with_font(&font);
    Label label = make_label(20, 545, 45, 34);
    set_text(label, "Top:");
    const int width = text_width(&font, "Top:");
    EXPECT_EQ(label_line_height(style), 15);
    EXPECT_EQ(label_block_top(label, style, 1), 554);
    EXPECT_EQ(label_block_top(label, style, 1) + font.ascent, 565);  // baseline
    EXPECT_EQ(label_inset(style), 2);
    EXPECT_EQ(label_line_x(label, style, width), 22);

    wt::select_theme("nord");
    EXPECT_EQ(label_inset(style), 14);
    EXPECT_EQ(label_line_x(label, style, width), 34);
    EXPECT_EQ(label_block_top(label, style, 1), 554);

    // A theme with BRAMBLE_ROUNDED=off keeps the plain inset.
    setenv("BRAMBLE_ROUNDED", "off", 1);
    style_metrics = default_style_metrics;
    apply_theme_style(find_theme("nord"));
    EXPECT_EQ(label_inset(style), 2);
    unsetenv("BRAMBLE_ROUNDED");
}

TEST_F(LabelLayout, AlignmentAndBlockPlacement) {
    const Style style = empty_style();  // lines of 14
    Label wide = make_label(20, 0, 920, 20);
    wide.h_align = 1.0;
    EXPECT_EQ(label_line_x(wide, style, 40), 20 + 878);
    wide.h_align = 0.5;
    EXPECT_EQ(label_line_x(wide, style, 41), 20 + 2 + 437);  // 875 * 0.5 truncated
    EXPECT_EQ(label_line_x(wide, style, 2000), 22);          // too wide: at the left inset

    Label low = make_label(0, 100, 100, 20);
    EXPECT_EQ(label_block_top(low, style, 1), 103);
    EXPECT_EQ(label_block_top(low, style, 3), 100 - 11);  // -22 * 0.5: above the top
    low.v_align = 0.0;
    EXPECT_EQ(label_block_top(low, style, 3), 100);
    low.v_align = 1.0;
    EXPECT_EQ(label_block_top(low, style, 1), 106);
    EXPECT_EQ(label_block_top(low, style, 0), 120);  // nothing to place
}

TEST_F(LabelLayout, SetTextDropsTheHighlight) {
    Label label = make_label(0, 0, 100, 20);
    EXPECT_EQ(label.text, "Label");
    label.highlight_enabled = true;
    label.highlight_start = 1;
    label.highlight_end = 3;
    set_text(label, "Min KB:");
    EXPECT_EQ(label.text, "Min KB:");
    EXPECT_EQ(label.highlight_start, -1);
    EXPECT_EQ(label.highlight_end, -1);
    EXPECT_TRUE(label.highlight_enabled);  // the switch is the owner's
}

// ------------------------------------------------------------ on Xvfb

class LabelDraw : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Theme, LabelDraw, ::testing::Values(nullptr, "nord"),
                         [](const auto& info) {
                             return std::string(info.param ? info.param : "none");
                         });

TEST_P(LabelDraw, TextAndHighlightWhereTheLayoutPutsThem) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Label label(w.display, 0, w.window, w.gc, &w.context, 20, 20, 200, 34);
    set_text(label, "a&bcdef");
    label.highlight_enabled = true;
    label.highlight_start = 2;  // "bc" of the text, after "a&"
    label.highlight_end = 4;
    draw(label);
    XSync(w.display, False);

    const Style& s = w.context.styles[0];
    const int h = label_line_height(s);
    const int x = label_line_x(label, s, text_width(w.font, "abcdef"));
    const int y = label_block_top(label, s, 1);
    EXPECT_EQ(x, w.themed() ? 34 : 22);
    const std::uint32_t text = wt::packed(w.text);
    const std::uint32_t back = wt::packed(w.background);
    const std::uint32_t mark = wt::packed(label.highlight_color);
    // The fill starts after the width of "a&", though only "a" is shown.
    const int hx = x + text_width(w.font, "a&");
    const int hw = text_width(w.font, "bc");
    EXPECT_EQ(w.pixel(hx, y + 1), mark);
    EXPECT_EQ(w.pixel(hx + hw - 1, y + h - 2), mark);
    EXPECT_EQ(w.pixel(hx - 1, y + 1), back);
    EXPECT_EQ(w.pixel(hx + hw, y + 1), back);
    EXPECT_EQ(w.pixel(hx, y), back);
    EXPECT_EQ(w.pixel(hx, y + h - 1), back);
    // The glyphs, in the text colour, only inside the line's box.
    const int tw = text_width(w.font, "abcdef");
    EXPECT_GT(w.count(text, x, y, x + tw, y + h), 20);
    EXPECT_EQ(w.count(text, 0, 0, x, w.height), 0);
    EXPECT_EQ(w.count(text, x + tw, 0, w.width, w.height), 0);
    EXPECT_EQ(w.count(text, 0, 0, w.width, y), 0);

    // Disabled: the same glyphs in the disabled colour.
    w.clear();
    label.enabled = false;
    label.highlight_enabled = false;
    draw(label);
    XSync(w.display, False);
    const std::uint32_t muted = w.themed() ? wt::packed(wt::slot(slot_muted)) : 0x8C8C8Cu;
    EXPECT_EQ(label.disabled_text_color, (w.themed() ? wt::slot(slot_muted) : Rgb{140, 140, 140}));
    EXPECT_GT(w.count(muted, x, y, x + tw, y + h), 20);
    EXPECT_EQ(w.count(text, 0, 0, w.width, w.height), 0);
    EXPECT_EQ(w.count(mark, 0, 0, w.width, w.height), 0);
}

// A wrapped block taller than the label starts above its top and stops at
// the first line that would cross its bottom.
TEST_P(LabelDraw, TallWrappedBlockStopsAtTheBottom) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    const Style& s = w.context.styles[0];
    const int inset = label_inset(s);
    const int word = text_width(w.font, "ww");
    Label label(w.display, 0, w.window, w.gc, &w.context, 40, 100, 2 * inset + word + 4, 40);
    set_text(label, "ww ww ww ww");
    label.wrap = true;
    ASSERT_EQ(layout_lines(label, s).size(), 4u);
    const int h = label_line_height(s);  // 15 with "fixed"
    const int first = label_block_top(label, s, 4);
    ASSERT_EQ(first, 100 + (40 - 4 * h) / 2);
    draw(label);
    XSync(w.display, False);

    const std::uint32_t text = wt::packed(w.text);
    EXPECT_GT(w.count(text, 0, first, w.width, 100), 0);  // above the top
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(w.count(text, 0, first + i * h, w.width, first + (i + 1) * h), 0) << i;
    }
    EXPECT_EQ(w.count(text, 0, first + 3 * h, w.width, w.height), 0);
}

// A new text, repainted as every repaint is (recorded, and drawn only
// where it differs from what the window shows), changes no pixel outside
// the boxes drawn and leaves the line as a whole draw of it does.
TEST_P(LabelDraw, ANewTextChangesNoPixelOutsideWhatIsDrawn) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    const Rect around{0, 0, 420, 80};
    auto pixels = [&] {
        XSync(w.display, False);
        return xh::window_pixels(w.display, w.window, around.x0, around.y0, around.width(),
                                 around.height());
    };
    // What clearing leaves, as the main window tells its context.
    set_window_background(w.context.shapes, w.window, packed(w.background));
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"sample 13 - total 129.1 MiB", "sample 14 - total 129.1 MiB"},
        {"sample 13 - total 129.1 MiB", "sample 14 - total 129.2 MiB"},
        {"sample 9 - total 129.1 MiB", "sample 10 - total 129.1 MiB"},  // the end moves
        {"sample 10 - total", "sample 9 - total"},
        {"abc", "xbc"},
        {"abc", "abx"},
        {"abc", "abcdef"},
        {"abcdef", "abc"},
        {"abc", "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        Label label(w.display, 0, w.window, w.gc, &w.context, 20, 20, 380, 34);
        auto repaint = [&] {
            start_recording(w.context, around);
            draw(label);
            return present_drawing(w.context, around);
        };
        set_text(label, c.after);
        w.clear();
        draw(label);
        const std::vector<std::uint32_t> want = pixels();
        set_text(label, c.before);
        w.clear();
        forget_shown(w.context);
        ASSERT_EQ(repaint(), -1);
        const std::vector<std::uint32_t> was = pixels();
        set_text(label, c.after);
        const int count = repaint();
        ASSERT_GT(count, 0);
        const std::vector<std::uint32_t> now = pixels();
        ASSERT_EQ(was.size(), now.size());
        int differ = 0, outside = 0, wrong = 0;
        for (int y = 0; y < around.height(); ++y) {
            for (int x = 0; x < around.width(); ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(around.width()) + std::size_t(x);
                wrong += now[i] != want[i];
                if (was[i] == now[i]) continue;
                ++differ;
                bool drawn = false;
                for (int k = 0; k < count; ++k) drawn = drawn || presented_boxes()[k].contains(x, y);
                if (!drawn) ++outside;
            }
        }
        EXPECT_GT(differ, 0);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
