// SPDX-License-Identifier: MIT
// ListView geometry, selection and cell shortening, without a server.
// Widgets built with a null display send no request; text without a font
// measures 8 pixels per byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/watch_view.h"
#include "framework/theme.h"
#include "toolkit/widgets/list_view.h"

namespace {

constexpr KeySym key_left = 0xFF51, key_up = 0xFF52, key_right = 0xFF53, key_down = 0xFF54;

// The main window's cache list: 20, 300, 920 x 230, five report columns,
// `count` rows, focused so that the arrow keys apply.
struct CacheList {
    ListView list{nullptr, 0, 0, nullptr, nullptr, 20, 300, 920, 230};
    int selections = 0;

    explicit CacheList(int count) {
        style_metrics = default_style_metrics;
        clear_rows(list);
        set_cache_columns(list);
        for (int i = 0; i < count; ++i)
            add_row(list, {"cache" + std::to_string(i), "1", "2", "3K", "#"});
        list.on_select = [this] { ++selections; };
    }
    // Row band k starts at 322 + 18 k.
    static int band(int k) { return 322 + 18 * k; }
};

TEST(ListView, ConstructorHoldsTheDemonstrationAndFallbackColours) {
    current_theme = nullptr;
    const ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 300, 200);
    EXPECT_EQ(list.class_name, "TListView");
    EXPECT_EQ(list.text, "TListView");
    EXPECT_EQ(list.view_style, list_report);
    ASSERT_EQ(list.columns.size(), 3u);
    EXPECT_EQ(list.columns[0].name, "Name");
    EXPECT_EQ(list.columns[1].width, 70);
    EXPECT_EQ(list.columns[2].width, 110);
    ASSERT_EQ(list.rows.size(), 6u);
    EXPECT_EQ(list.rows[3], (ListRow{"delta.zip", "1.2 MB", "Archive"}));
    EXPECT_EQ(list.rows[4], (ListRow{"epsilon", "-", "Folder"}));
    EXPECT_EQ(list.background_color, (Rgb{255, 255, 255}));
    EXPECT_EQ(list.selection_color, (Rgb{180, 205, 240}));
    EXPECT_EQ(list.grid_color, (Rgb{215, 215, 215}));
    EXPECT_EQ(list.disabled_text_color, (Rgb{140, 140, 140}));
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.top_row, 0);
}

TEST(ListView, ThemeGivesBackgroundGridAndDisabledTextButNotSelection) {
    current_theme = find_theme("nord");
    const ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 300, 200);
    current_theme = nullptr;
    EXPECT_EQ(list.background_color, (Rgb{0x2e, 0x34, 0x40}));
    EXPECT_EQ(list.grid_color, (Rgb{0x4c, 0x56, 0x6a}));
    EXPECT_EQ(list.disabled_text_color, (Rgb{0xd8, 0xde, 0xe9}));
    EXPECT_EQ(list.selection_color, (Rgb{180, 205, 240}));
}

TEST(ListView, GeometryOfTheCacheList) {
    CacheList c(30);
    EXPECT_EQ(visible_rows(c.list), 11);
    const int starts[] = {22, 222, 322, 422, 532};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(column_x(c.list, i), starts[i]) << i;
    // Each band's first and last pixel row select its row.
    for (int k = 0; k < 11; ++k) {
        ASSERT_TRUE(press(c.list, 100, CacheList::band(k), 1));
        EXPECT_EQ(c.list.selected, k);
        ASSERT_TRUE(press(c.list, 100, CacheList::band(k) + 17, 1));
        EXPECT_EQ(c.list.selected, k);
    }
}

TEST(ListView, PressOnTheHeaderOnlyTakesFocus) {
    CacheList c(30);
    c.list.selected = 4;
    for (int y : {300, 310, 319}) {
        EXPECT_TRUE(press(c.list, 400, y, 1)) << y;
        EXPECT_EQ(c.list.selected, 4);
    }
    EXPECT_TRUE(c.list.focused);
    EXPECT_EQ(c.selections, 0);
    EXPECT_EQ(c.list.rows[0][0], "cache0");  // never sorted
}

TEST(ListView, PressJustBelowTheHeaderAndBelowTheLastVisibleRow) {
    CacheList c(30);
    c.list.top_row = 3;
    for (int y : {320, 321}) {
        ASSERT_TRUE(press(c.list, 400, y, 1));
        EXPECT_EQ(c.list.selected, 3) << y;
    }
    // The bottom margin below the eleventh row selects the twelfth, which
    // stays out of view: a press does not scroll.
    c.list.top_row = 0;
    ASSERT_TRUE(press(c.list, 400, 528, 1));
    EXPECT_EQ(c.list.selected, 11);
    EXPECT_EQ(c.list.top_row, 0);
    EXPECT_EQ(c.selections, 3);

    // Without a twelfth row the press is still taken but selects nothing.
    CacheList short_list(11);
    short_list.list.selected = 2;
    EXPECT_TRUE(press(short_list.list, 400, 528, 1));
    EXPECT_EQ(short_list.list.selected, 2);
    EXPECT_EQ(short_list.selections, 0);
}

TEST(ListView, PressOnTheSelectedRowRunsOnSelectAgain) {
    CacheList c(5);
    ASSERT_TRUE(press(c.list, 50, CacheList::band(0), 1));
    ASSERT_TRUE(press(c.list, 50, CacheList::band(0), 1));
    EXPECT_EQ(c.selections, 2);
}

TEST(ListView, RefusedPressesLeaveFocusAlone) {
    struct Case {
        const char* what;
        bool visible, enabled;
        int x, y, button;
    };
    const Case cases[] = {
        {"button 3", true, true, 100, 330, 3},       {"hidden", false, true, 100, 330, 1},
        {"disabled", true, false, 100, 330, 1},      {"left of the list", true, true, 19, 330, 1},
        {"below the list", true, true, 100, 531, 1},
    };
    for (const Case& k : cases) {
        CacheList c(5);
        c.list.visible = k.visible;
        c.list.enabled = k.enabled;
        EXPECT_FALSE(press(c.list, k.x, k.y, k.button)) << k.what;
        EXPECT_FALSE(c.list.focused) << k.what;
        EXPECT_EQ(c.selections, 0) << k.what;
    }
}

TEST(ListView, ArrowKeysStopAtTheEndsAndScroll) {
    CacheList c(20);
    ASSERT_TRUE(press(c.list, 50, 310, 1));  // focus through the header
    EXPECT_TRUE(step_selection(c.list, key_up));
    EXPECT_EQ(c.list.selected, 0);
    EXPECT_TRUE(step_selection(c.list, key_left));
    EXPECT_EQ(c.list.selected, 0);
    EXPECT_EQ(c.selections, 2);

    c.list.selected = 10;
    EXPECT_TRUE(step_selection(c.list, key_down));
    EXPECT_EQ(c.list.selected, 11);
    EXPECT_EQ(c.list.top_row, 1);

    c.list.selected = 19;
    EXPECT_TRUE(step_selection(c.list, key_right));
    EXPECT_EQ(c.list.selected, 19);
    EXPECT_EQ(c.list.top_row, 9);  // the last row at the bottom of the view

    c.list.selected = 9;
    EXPECT_TRUE(step_selection(c.list, key_up));
    EXPECT_EQ(c.list.selected, 8);
    EXPECT_EQ(c.list.top_row, 8);  // back up to the selection
    EXPECT_EQ(c.selections, 5);

    EXPECT_FALSE(step_selection(c.list, 'a'));
    EXPECT_EQ(c.selections, 5);
}

TEST(ListView, ArrowKeysRefusedUnfocusedDisabledOrEmpty) {
    CacheList unfocused(5);
    EXPECT_FALSE(step_selection(unfocused.list, key_down));

    CacheList disabled(5);
    disabled.list.focused = true;
    disabled.list.enabled = false;
    EXPECT_FALSE(step_selection(disabled.list, key_down));

    CacheList empty(5);
    empty.list.focused = true;
    empty.list.selected = 3;
    empty.list.top_row = 2;
    clear_rows(empty.list);
    EXPECT_EQ(empty.list.selected, 0);
    EXPECT_EQ(empty.list.top_row, 0);
    EXPECT_FALSE(step_selection(empty.list, key_down));
    EXPECT_EQ(empty.selections, 0);
}

TEST(ListView, CellShorteningWithEightPixelsPerByte) {
    struct Case {
        const char* text;
        int room;
        const char* shown;
    };
    const Case cases[] = {
        {"abcdefghijk", 92, "abcdefghijk"},    // 11 bytes, 88 px: as it is
        {"abcdefghijkl", 92, "abcdefghi.."},   // 12 bytes: 9 bytes and ".."
        {"abcdefghijkl", 96, "abcdefghijkl"},  // exactly the room
        {"abc", 7, ""},                        // a column of 15 px or less
        {"abc", 8, ".."},                      // no byte can stay
        {"", 50, ""},
    };
    std::string buffer;
    for (const Case& k : cases) {
        EXPECT_EQ(cell_text(nullptr, k.text, k.room, buffer), k.shown)
            << k.text << " in " << k.room;
    }
    // A long text: the longest prefix that fits with its dots.
    const std::string long_text(500, 'x');
    EXPECT_EQ(cell_text(nullptr, long_text, 192, buffer), std::string(22, 'x') + "..");
}

TEST(ListView, SmallListAndIconGridPresses) {
    CacheList c(40);
    c.list.view_style = list_small;  // pitch 20 from the top + 2
    ASSERT_TRUE(press(c.list, 100, 302, 1));
    EXPECT_EQ(c.list.selected, 0);
    ASSERT_TRUE(press(c.list, 100, 342, 1));
    EXPECT_EQ(c.list.selected, 2);

    c.list.view_style = list_icon_grid;  // 920 / 78 = 11 cells per line
    ASSERT_TRUE(press(c.list, 20 + 4 + 78 * 3 + 10, 300 + 4 + 66 + 10, 1));
    EXPECT_EQ(c.list.selected, 3 + 11);
    c.list.selected = 5;
    ASSERT_TRUE(press(c.list, 20 + 4 + 78 * 11 + 1, 310, 1));  // right of the last cell
    EXPECT_EQ(c.list.selected, 5);

    // Up and Down move by a grid line; the grid never scrolls.
    c.list.selected = 20;
    EXPECT_TRUE(step_selection(c.list, key_down));
    EXPECT_EQ(c.list.selected, 31);
    EXPECT_TRUE(step_selection(c.list, key_down));
    EXPECT_EQ(c.list.selected, 39);
    EXPECT_TRUE(step_selection(c.list, key_left));
    EXPECT_EQ(c.list.selected, 38);
    EXPECT_EQ(c.list.top_row, 0);
}

TEST(ListView, RowHeightOfZeroShowsAndHitsNoRows) {
    CacheList c(5);
    c.list.row_height = 0;
    EXPECT_EQ(visible_rows(c.list), 0);
    c.list.selected = 2;
    EXPECT_TRUE(press(c.list, 100, 400, 1));
    EXPECT_EQ(c.list.selected, 2);
    EXPECT_TRUE(step_selection(c.list, key_down));
    EXPECT_EQ(c.list.selected, 3);
}

}  // namespace
