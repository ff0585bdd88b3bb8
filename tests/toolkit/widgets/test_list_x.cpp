// SPDX-License-Identifier: MIT
// The report list drawn on a real X server (Xvfb), themed and unthemed:
// background, selection fill, separators, header panels, cell texts and
// their ".." shortening, read back pixel by pixel.
#include "widget_window.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/main_styles.h"
#include "app/watch_view.h"
#include "toolkit/render/draw_ops.h"
#include "toolkit/widgets/list_view.h"

namespace {

using wt::packed;
using wt::WidgetWindow;

const std::string long_name = "a_cache_name_much_too_long_for_its_column";

class ListX : public wt::ThemedWindowTest {
protected:
    void SetUp() override {
        ThemedWindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(text_width(w->style.font, "x"), 7) << "the expected texts assume the 7x13 font";
    }

    // The main window's cache list, with the main window's theme colours.
    std::unique_ptr<ListView> cache_list(int rows) {
        auto list = std::make_unique<ListView>(w->display, w->screen, w->window, w->gc, &w->context,
                                               20, 300, 920, 230);
        apply_list_theme(*list, current_theme);
        clear_rows(*list);
        set_cache_columns(*list);
        for (int i = 0; i < rows; ++i) {
            add_row(*list, {i == 1 ? long_name : "cache" + std::to_string(i),
                            std::to_string(100 + i), "64", "12K", "####"});
        }
        return list;
    }

    static int band(int k) { return 322 + 18 * k; }
    // Baseline of a row band: (18 + ascent - descent) / 2 below its top.
    int baseline(int k) const {
        return band(k) + (18 + w->style.font->ascent - w->style.font->descent) / 2;
    }
    std::uint32_t text_color() const { return w->style.pixels[style_text] & 0xFFFFFF; }
};

Rgb tint(Rgb c) {
    auto t = [](int v) { return static_cast<int>(std::lround(v + (255 - v) * 0.07)); };
    return {t(c.red), t(c.green), t(c.blue)};
}
Rgb shade(Rgb c) {
    auto s = [](int v) { return static_cast<int>(std::lround(v - v * 0.05)); };
    return {s(c.red), s(c.green), s(c.blue)};
}

TEST_P(ListX, ReportViewFillsSeparatorsAndCells) {
    auto list = cache_list(30);
    list->selected = 4;
    draw(*list);
    const std::uint32_t selection = packed(list->selection_color);
    const std::uint32_t grid = packed(list->grid_color);
    const std::uint32_t background = packed(list->background_color);

    for (int y = band(4); y < band(4) + 18; ++y) EXPECT_EQ(w->pixel(23, y), selection) << y;
    EXPECT_EQ(w->pixel(936, band(4) + 1), selection);
    EXPECT_EQ(w->pixel(23, band(3) + 9), background);
    // A separator under each of the eleven rows, except where the
    // selected row's fill covers the one above it.
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(w->pixel(600, band(k) + 18), k == 3 ? selection : grid) << k;
        EXPECT_EQ(w->pixel(22, band(k) + 18), k == 3 ? selection : grid) << k;
        EXPECT_EQ(w->pixel(937, band(k) + 18), k == 3 ? selection : grid)
            << k;  // a butt cap ends the line of width 1 before 938
    }
    EXPECT_EQ(w->pixel(500, 525), background);  // the twelfth row is out of view
    EXPECT_EQ(w->pixel(20, 400), w->style.pixels[style_border] & 0xFFFFFF);  // frame
    EXPECT_EQ(w->pixel(939, 529), w->style.pixels[style_border] & 0xFFFFFF);

    EXPECT_TRUE(w->shows_text(27, baseline(0), "cache0", text_color()));
    EXPECT_TRUE(w->shows_text(227, baseline(0), "100", text_color()));
    EXPECT_TRUE(w->shows_text(537, baseline(10), "####", text_color()));
    // 41 bytes in a 200-pixel column (room 192, 7 px a byte): 25 bytes and "..".
    EXPECT_TRUE(w->shows_text(27, baseline(1), "a_cache_name_much_too_lon..", text_color()));
    EXPECT_TRUE(w->shows_text(27, baseline(4), "cache4", text_color()));
}

TEST_P(ListX, HeaderPanelsAndCaptions) {
    auto list = cache_list(3);
    draw(*list);
    const int starts[] = {22, 222, 322, 422, 532};
    const int widths[] = {200, 100, 100, 110, 340};
    const char* captions[] = {"CACHE", "OBJECTS", "OBJSIZE", "BYTES", "BAR"};
    const Rgb fill = w->style.colors[style_fill];
    for (int i = 0; i < 5; ++i) {
        const int x0 = starts[i], mid = x0 + widths[i] / 2 + 20;
        if (current_theme) {
            // The shaded panel's opaque inside at the box's middle row (9 of 19).
            const Rgb top = tint(fill), bottom = shade(fill);
            auto mix = [](int a, int b) {
                return static_cast<int>(std::lround(a + (b - a) * 0.5));
            };
            const Rgb middle{mix(top.red, bottom.red), mix(top.green, bottom.green),
                             mix(top.blue, bottom.blue)};
            EXPECT_EQ(w->pixel(mid, 300 + 1 + 9), packed(middle)) << captions[i];
        } else {
            EXPECT_EQ(w->pixel(mid, 300 + 10), packed(fill)) << captions[i];
            EXPECT_EQ(w->pixel(mid, 300 + 1), w->style.pixels[style_border] & 0xFFFFFF)
                << captions[i];
            EXPECT_EQ(w->pixel(x0 + widths[i], 300 + 10), w->style.pixels[style_border] & 0xFFFFFF);
        }
        const int caption_baseline =
            301 + (19 + w->style.font->ascent - w->style.font->descent) / 2;
        EXPECT_TRUE(w->shows_text(x0 + 5, caption_baseline, captions[i], text_color()))
            << captions[i];
    }
}

TEST_P(ListX, DisabledTextAndEmptyList) {
    auto list = cache_list(2);
    list->enabled = false;
    draw(*list);
    EXPECT_TRUE(w->shows_text(27, baseline(0), "cache0", packed(list->disabled_text_color)));

    clear_rows(*list);
    list->enabled = true;
    draw(*list);
    EXPECT_EQ(w->pixel(600, band(0) + 18), packed(list->background_color));
    // (Under the header the shaded panels' shadow falls on the first row.)
    EXPECT_EQ(w->pixel(23, band(5) + 5), packed(list->background_color));
    EXPECT_TRUE(w->shows_text(27, 301 + (19 + w->style.font->ascent - w->style.font->descent) / 2,
                              "CACHE", text_color()));
}

TEST_P(ListX, SmallListAndIconGridSelections) {
    auto list = cache_list(30);
    list->view_style = list_small;  // rows of 20 from top + 2, a 14 px square
    list->selected = 2;
    draw(*list);
    const std::uint32_t selection = packed(list->selection_color);
    EXPECT_EQ(w->pixel(23, 302 + 40 + 1), selection);
    EXPECT_NE(w->pixel(23, 302 + 40 - 1), selection);
    EXPECT_TRUE(w->shows_text(20 + 14 + 12,
                              302 + 40 + (20 + w->style.font->ascent - w->style.font->descent) / 2,
                              "cache2", text_color()));

    list->view_style = list_icon_grid;  // 11 cells of 78 x 66 per line, from (24, 304)
    list->selected = 12;
    draw(*list);
    const int cx = 24 + 78, cy = 304 + 66;
    EXPECT_EQ(w->pixel(cx + 1, cy + 1), selection);
    EXPECT_EQ(w->pixel(cx + 73, cy + 61), selection);
    EXPECT_NE(w->pixel(cx + 74, cy + 30), selection);
    // "cache12" (49 px) centred in the 74-pixel cell, in the band under the icon.
    EXPECT_TRUE(w->shows_text(cx + (74 - 49) / 2,
                              cy + 40 + (22 + w->style.font->ascent - w->style.font->descent) / 2,
                              "cache12", text_color()));
    // Only the three lines of cells that fit in 230 pixels are drawn.
    EXPECT_EQ(w->pixel(24 + 78 * 3 + 40, 304 + 66 * 3 + 10), packed(list->background_color));
}

TEST_P(ListX, RowsOutOfViewCostNoRequests) {
    auto few = cache_list(11);
    auto many = cache_list(1000);
    many->top_row = 500;
    many->selected = 500;
    draw(*few);  // fills the width and pixel caches
    draw(*many);
    const unsigned long a = w->requests_of([&] { draw(*few); });
    const unsigned long b = w->requests_of([&] { draw(*many); });
    EXPECT_EQ(a, b);

    few->visible = false;
    EXPECT_EQ(w->requests_of([&] { draw(*few); }), 0u);
}

// A change of one cell, repainted as every repaint is (recorded, and drawn
// only where the list differs from what the window shows), changes no
// pixel outside the boxes drawn, which lie within its row, and draws the
// change. The cases are a number, a name shortened with "..", a bar
// up to its column's end, and narrow columns: one where ".." alone is
// wider than the room, one whose room shows nothing (an empty area).
TEST_P(ListX, ACellChangesNoPixelOutsideItsArea) {
    struct Case {
        int row, column;
        std::string text;
        int narrow_width;  // the column's width when above 0
    };
    const std::vector<Case> cases = {
        {0, 1, "100000", 0},
        {1, 0, "b" + long_name, 0},
        {3, 4, std::string(60, '#'), 0},
        {2, 2, "7", 17},  // room 9: "64" shows as "..", 14 pixels wide
        {4, 3, "9999K", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(c.column));
        auto list = cache_list(8);
        if (c.narrow_width > 0) list->columns[std::size_t(c.column)].width = c.narrow_width;
        const Rect whole = widened(bounds(*list), shape_reach());
        auto repaint = [&] {
            start_recording(w->context, whole);
            draw(*list);
            return present_drawing(w->context, whole);
        };
        // What clearing leaves, as the main window tells its context.
        set_window_background(w->context.shapes, w->window, packed(w->background));
        forget_shown(w->context);
        ASSERT_EQ(repaint(), -1);
        const int x0 = 20, y0 = 300, x1 = 940, y1 = 530;
        auto grab = [&] {
            XImage* image = XGetImage(w->display, w->window, x0, y0, x1 - x0, y1 - y0, AllPlanes,
                                      ZPixmap);
            std::vector<unsigned long> out;
            for (int y = 0; y < y1 - y0; ++y)
                for (int x = 0; x < x1 - x0; ++x) out.push_back(XGetPixel(image, x, y));
            XDestroyImage(image);
            return out;
        };
        const std::vector<unsigned long> before = grab();
        list->rows[std::size_t(c.row)][std::size_t(c.column)] = c.text;
        const int count = repaint();
        ASSERT_GE(count, 0);
        const int row_top = list->top + list->header_height + c.row * list->row_height + 2;
        const Rect row{list->left, row_top - 4, list->right, row_top + list->row_height + 4};
        Rect area{};
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(row.contains(presented_boxes()[i])) << "box " << i;
            area = covering(area, presented_boxes()[i]);
        }
        const std::vector<unsigned long> after = grab();
        int changed = 0, outside = 0;
        for (int y = 0; y < y1 - y0; ++y) {
            for (int x = 0; x < x1 - x0; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(x1 - x0) + std::size_t(x);
                if (before[i] == after[i]) continue;
                ++changed;
                bool drawn = false;
                for (int i = 0; i < count; ++i) drawn = drawn || presented_boxes()[i].contains(x0 + x, y0 + y);
                if (!drawn) ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << changed << " pixels changed";
        if (c.narrow_width == 15) {
            EXPECT_TRUE(area.empty());
            EXPECT_EQ(changed, 0);
        } else {
            EXPECT_GT(changed, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, ListX, ::testing::Values(nullptr, "github-dark", "github-light"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param ? info.param : "unthemed";
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
