// SPDX-License-Identifier: MIT
// Entry: the input rules, keys, caret placement and scrolling without a
// server (no font: 8 pixels per byte), then the field, selection, text,
// password stars, placeholder and caret on Xvfb, without and with a theme.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "toolkit/widgets/entry.h"
#include "widget_window.h"

namespace {

class EntryLogic : public wt::NoTheme {
protected:
    RenderContext ctx;  // no styles: no font, 8 pixels per byte

    // 200 x 30 at (0, 0): inset 8, inner width 184. Focused by a real
    // press at the end of the text.
    Entry focused_entry(const std::string& text) {
        Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 200, 30);
        set_text(e, text);
        EXPECT_TRUE(press(e, 199, 15, 1));
        end_drag(e);
        return e;
    }
};

struct Counts {
    int change = 0;
    int enter = 0;
};

void count_calls(Entry& e, Counts& counts) {
    e.on_change = [&counts] { ++counts.change; };
    e.on_enter = [&counts] { ++counts.enter; };
}

TEST_F(EntryLogic, ConstructionAndSetText) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 200, 30);
    EXPECT_EQ(e.class_name, "GtkEntry");
    EXPECT_EQ(e.text, "Sample text");
    EXPECT_EQ(e.placeholder, "Type here...");
    EXPECT_EQ(e.caret, 11);
    EXPECT_EQ(e.anchor, 11);
    Counts counts;
    count_calls(e, counts);

    struct Case {
        const char* text;
        bool digits_only;
        int case_mode, max_length;
        const char* result;
    } cases[] = {
        {"15", false, 0, 0, "15"},
        {"a1b2 3", true, 0, 0, "123"},
        {"12345", false, 0, 3, "123"},
        {"12345", true, 0, 3, "123"},
        {"abC-z", false, 1, 0, "ABC-Z"},
        {"abC-Z", false, 2, 0, "abc-z"},
        {"abC", false, 5, 0, "abC"},
        {"a\tb\x01", false, 0, 0, "a\tb\x01"},  // no other byte is filtered
    };
    for (const Case& c : cases) {
        e.digits_only = c.digits_only;
        e.case_mode = static_cast<CaseMode>(c.case_mode);
        e.max_length = c.max_length;
        e.scroll_x = 30;
        set_text(e, c.text);
        EXPECT_EQ(e.text, c.result) << c.text;
        EXPECT_EQ(e.caret, static_cast<int>(e.text.size()));
        EXPECT_EQ(e.anchor, e.caret);
        EXPECT_EQ(e.scroll_x, 0);
    }
    EXPECT_EQ(counts.change, 0);
    EXPECT_EQ(counts.enter, 0);

    e.digits_only = false;
    e.case_mode = case_upper;
    e.max_length = 0;
    set_text(e, "ab");
    set_text(e, e.text + "cd");
    EXPECT_EQ(e.text, "ABCD");
}

TEST_F(EntryLogic, Keys) {
    struct Case {
        const char* name;
        const char* text;
        int anchor, caret;
        KeySym keysym;
        std::string bytes;
        bool answer;
        const char* result;
        int result_anchor, result_caret;
        int changes, enters;
        bool digits_only = false;
        int max_length = 0, case_mode = 0;
        bool editable = true;
    } cases[] = {
        {"typing replaces the selection", "Sample text", 0, 11, XK_7, "7", true, "7", 1, 1, 1, 0},
        {"typing at the caret", "abc", 1, 1, XK_x, "x", true, "axbc", 2, 2, 1, 0},
        {"BackSpace at 0", "abc", 0, 0, XK_BackSpace, "\b", true, "abc", 0, 0, 0, 0},
        {"BackSpace", "abc", 2, 2, XK_BackSpace, "\b", true, "ac", 1, 1, 1, 0},
        {"BackSpace over a selection", "abcd", 3, 1, XK_BackSpace, "\b", true, "ad", 1, 1, 1, 0},
        {"Delete at the end", "abc", 3, 3, XK_Delete, "\x7f", true, "abc", 3, 3, 0, 0},
        {"Delete", "abc", 1, 1, XK_Delete, "\x7f", true, "ac", 1, 1, 1, 0},
        {"Delete over a selection", "abcd", 1, 3, XK_Delete, "", true, "ad", 1, 1, 1, 0},
        {"Left ends the selection at its start", "abcd", 3, 1, XK_Left, "", true, "abcd", 1, 1, 0,
         0},
        {"Left from the selection's end", "abcd", 1, 3, XK_Left, "", true, "abcd", 1, 1, 0, 0},
        {"Left", "abcd", 2, 2, XK_Left, "", true, "abcd", 1, 1, 0, 0},
        {"Left at 0", "abcd", 0, 0, XK_Left, "", true, "abcd", 0, 0, 0, 0},
        {"Right ends the selection at its end", "abcd", 1, 3, XK_Right, "", true, "abcd", 3, 3, 0,
         0},
        {"Right", "abcd", 2, 2, XK_Right, "", true, "abcd", 3, 3, 0, 0},
        {"Right at the end", "abcd", 4, 4, XK_Right, "", true, "abcd", 4, 4, 0, 0},
        {"Home", "abcd", 3, 1, XK_Home, "", true, "abcd", 0, 0, 0, 0},
        {"End", "abcd", 0, 1, XK_End, "", true, "abcd", 4, 4, 0, 0},
        {"Return", "abcd", 0, 4, XK_Return, "\r", true, "abcd", 0, 4, 0, 1},
        {"keypad Enter", "abcd", 0, 4, XK_KP_Enter, "\r", true, "abcd", 0, 4, 0, 1},
        {"digits only: a letter over a selection", "12", 0, 2, XK_a, "a", true, "", 0, 0, 1, 0,
         true},
        {"digits only: a digit", "12", 2, 2, XK_3, "3", true, "123", 3, 3, 1, 0, true},
        {"max length reached", "123", 3, 3, XK_4, "4", true, "123", 3, 3, 1, 0, false, 3},
        {"max length cuts a compose buffer", "12", 2, 2, XK_3, "345", true, "123", 3, 3, 1, 0,
         false, 3},
        {"max length after deleting the selection", "123", 0, 3, XK_4, "45", true, "45", 2, 2, 1, 0,
         false, 3},
        {"upper case", "ab", 2, 2, XK_c, "c", true, "abC", 3, 3, 1, 0, false, 0, 1},
        {"lower case", "ab", 2, 2, XK_C, "C", true, "abc", 3, 3, 1, 0, false, 0, 2},
        {"compose buffer, all in order", "x", 1, 1, XK_e, "e\xb4q", true, "xeq", 3, 3, 1, 0},
        {"bytes after a NUL", "x", 1, 1, XK_a, std::string("a\0b", 3), true, "xa", 2, 2, 1, 0},
        {"control byte", "abc", 3, 3, XK_a, "\x01", false, "abc", 3, 3, 0, 0},
        {"no bytes", "abc", 3, 3, XK_F1, "", false, "abc", 3, 3, 0, 0},
        {"Tab", "abc", 3, 3, XK_Tab, "\t", false, "abc", 3, 3, 0, 0},
        {"Escape", "abc", 3, 3, XK_Escape, "\x1b", false, "abc", 3, 3, 0, 0},
        {"Up", "abc", 3, 3, XK_Up, "", false, "abc", 3, 3, 0, 0},
        {"read-only: typing", "abc", 3, 3, XK_d, "d", false, "abc", 3, 3, 0, 0, false, 0, 0, false},
        {"read-only: BackSpace", "abc", 3, 3, XK_BackSpace, "\b", false, "abc", 3, 3, 0, 0, false,
         0, 0, false},
        {"read-only: Home", "abc", 3, 3, XK_Home, "", true, "abc", 0, 0, 0, 0, false, 0, 0, false},
        {"read-only: Return", "abc", 3, 3, XK_Return, "\r", true, "abc", 3, 3, 0, 1, false, 0, 0,
         false},
        {"positions out of range are clamped", "abc", 9, -4, XK_BackSpace, "\b", true, "", 0, 0, 1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = focused_entry(c.text);
        e.anchor = c.anchor;
        e.caret = c.caret;
        e.digits_only = c.digits_only;
        e.max_length = c.max_length;
        e.case_mode = static_cast<CaseMode>(c.case_mode);
        e.editable = c.editable;
        e.caret_visible = false;
        Counts counts;
        count_calls(e, counts);
        EXPECT_EQ(key(e, c.keysym, c.bytes), c.answer);
        EXPECT_EQ(e.text, c.result);
        EXPECT_EQ(e.anchor, c.result_anchor);
        EXPECT_EQ(e.caret, c.result_caret);
        EXPECT_EQ(counts.change, c.changes);
        EXPECT_EQ(counts.enter, c.enters);
        EXPECT_TRUE(e.caret_visible);
    }
}

TEST_F(EntryLogic, KeysNeedAPressFirstAndAnEnabledEntry) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 200, 30);
    Counts counts;
    count_calls(e, counts);
    EXPECT_FALSE(key(e, XK_1, "1"));
    EXPECT_FALSE(key(e, XK_Return, "\r"));
    EXPECT_FALSE(key(e, XK_Home, ""));
    EXPECT_EQ(e.text, "Sample text");
    EXPECT_EQ(e.caret, 11);
    EXPECT_EQ(counts.enter, 0);

    EXPECT_FALSE(press(e, 50, 15, 3));  // button 3
    EXPECT_FALSE(e.focused);
    EXPECT_FALSE(press(e, 201, 15, 1));  // outside
    EXPECT_TRUE(press(e, 200, 30, 1));   // the far corner is inside
    EXPECT_TRUE(e.dragging);
    EXPECT_TRUE(key(e, XK_1, "1"));
    e.enabled = false;
    EXPECT_FALSE(key(e, XK_2, "2"));
    EXPECT_FALSE(press(e, 50, 15, 1));
    EXPECT_EQ(e.text, "Sample text1");
}

// No font: boundaries every 8 pixels from the origin at x = 8.
TEST_F(EntryLogic, CaretFromPointer) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 200, 30);
    set_text(e, "abc");
    struct Case {
        int x, caret;
    } cases[] = {
        {8, 0},   {12, 0},  // halfway between 0 and 1: the left one
        {13, 1},  {20, 1}, {28, 2}, {29, 3}, {32, 3}, {190, 3},  // past the end
        {-50, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(caret_from_x(e, c.x), c.caret) << c.x;
    e.scroll_x = 16;  // text pixel 16 at the origin
    EXPECT_EQ(caret_from_x(e, 8), 2);
    EXPECT_EQ(caret_from_x(e, 4), 1);  // tie between 1 and 2
}

TEST_F(EntryLogic, PressDragAndSelectAll) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 200, 30);
    set_text(e, "abcdef");
    ASSERT_TRUE(press(e, 8 + 32, 15, 1));
    EXPECT_EQ(e.caret, 4);
    EXPECT_EQ(e.anchor, 4);
    drag_to(e, 8 + 9);  // leftwards
    EXPECT_EQ(e.caret, 1);
    EXPECT_EQ(e.anchor, 4);
    drag_to(e, 0);
    EXPECT_EQ(e.caret, 0);
    end_drag(e);
    EXPECT_FALSE(e.dragging);
    EXPECT_EQ(e.caret, 0);
    EXPECT_EQ(e.anchor, 4);

    e.select_all_on_press = true;
    ASSERT_TRUE(press(e, 8 + 16, 15, 1));
    EXPECT_EQ(e.anchor, 0);
    EXPECT_EQ(e.caret, 6);
}

TEST_F(EntryLogic, AlignmentMovesTheOrigin) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 100, 0, 200, 30);  // inner width 184
    set_text(e, "abcd");                                     // 32 pixels
    EXPECT_EQ(text_origin_x(e), 108);
    e.align = entry_align_centre;
    EXPECT_EQ(text_origin_x(e), 108 + 76);
    e.align = entry_align_right;
    EXPECT_EQ(text_origin_x(e), 108 + 152);
    set_text(e, std::string(30, 'x'));  // wider than the field
    EXPECT_EQ(text_origin_x(e), 108);
    set_text(e, "");
    EXPECT_EQ(text_origin_x(e), 108);
    e.align = static_cast<EntryAlign>(-1);
    set_text(e, "ab");
    EXPECT_EQ(text_origin_x(e), 108);
}

// A 60-pixel field with the 8-pixel inset leaves 44 for the text.
TEST_F(EntryLogic, ScrollingKeepsTheCaretInView) {
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 60, 30);
    EXPECT_EQ(entry_inner_width(e), 44);
    set_text(e, "");
    ASSERT_TRUE(press(e, 30, 15, 1));
    const int expected[] = {0, 0, 0, 0, 0, 4, 12};
    for (int n = 0; n < 7; ++n) {
        ASSERT_TRUE(key(e, XK_1, "1"));
        EXPECT_EQ(e.scroll_x, expected[n]) << "after byte " << n + 1;
    }
    EXPECT_EQ(prefix_width(e, e.caret) - e.scroll_x, 44);  // at the inner right edge
    key(e, XK_Left, "");
    key(e, XK_Left, "");
    EXPECT_EQ(e.scroll_x, 12);  // still in view
    for (int i = 0; i < 4; ++i) key(e, XK_Left, "");
    EXPECT_EQ(e.caret, 1);
    EXPECT_EQ(e.scroll_x, 8);  // scrolled left to the caret
    key(e, XK_Home, "");
    EXPECT_EQ(e.scroll_x, 0);
    key(e, XK_End, "");
    EXPECT_EQ(e.scroll_x, 12);
    set_text(e, "12");
    EXPECT_EQ(e.scroll_x, 0);

    // The rounded inset is 14 whatever the font.
    wt::select_theme("nord");
    EXPECT_EQ(entry_inset(), 14);
    EXPECT_EQ(entry_inner_width(e), 32);
}

// A long text in a field with a font: a key asks Xlib for no new width
// once the digits have been seen, and the width cache holds one entry per
// distinct byte rather than one per prefix, so memory and time per key do
// not grow with the text. The widths are those of the whole prefix.
TEST_F(EntryLogic, LongTextCostsNoNewWidthsPerKey) {
    XFontStruct font = wt::fake_font(7, 10, 3);
    RenderContext with_font;
    with_font.styles.push_back(wt::style_with_font(&font));
    reset_text_caches_for_testing();
    Entry e(nullptr, 0, 0, nullptr, &with_font, 70, 545, 60, 34);
    set_text(e, "");
    ASSERT_TRUE(press(e, 100, 560, 1));
    end_drag(e);
    auto type = [&e](int keys) {
        for (int i = 0; i < keys; ++i) {
            const char digit[] = {static_cast<char>('0' + i % 10), '\0'};
            ASSERT_TRUE(key(e, XK_0 + i % 10, digit));
            ASSERT_TRUE(press(e, 100, 560, 1));  // measures every prefix
            end_drag(e);
            key(e, XK_End, "");
        }
    };
    type(10);
    const long measured = text_cache_counters().width_measures;
    const std::size_t entries = width_cache_size();
    type(3000);
    EXPECT_EQ(text_cache_counters().width_measures, measured);
    EXPECT_EQ(width_cache_size(), entries);
    EXPECT_LE(entries, 10u);
    EXPECT_EQ(prefix_width(e, 3010), 7 * 3010);
    EXPECT_EQ(prefix_width(e, 1234), text_width(&font, std::string_view(e.text).substr(0, 1234)));
    EXPECT_EQ(caret_from_x(e, text_origin_x(e) - e.scroll_x + 7 * 2000 + 3), 2000);
    EXPECT_EQ(e.scroll_x, 7 * 3010 - entry_inner_width(e));
    reset_text_caches_for_testing();
}

// ------------------------------------------------------------ on Xvfb

class EntryDraw : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Theme, EntryDraw, ::testing::Values(nullptr, "nord"),
                         [](const auto& info) {
                             return std::string(info.param ? info.param : "none");
                         });

TEST_P(EntryDraw, ConstructorColoursFollowTheTheme) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Entry e(w.display, 0, w.window, w.gc, &w.context, 0, 0, 100, 30);
    if (w.themed()) {
        EXPECT_EQ(e.fill_color, wt::slot(slot_background));
        EXPECT_EQ(e.disabled_fill_color, wt::slot(slot_surface));
        EXPECT_EQ(e.focus_color, wt::slot(slot_accent));
        EXPECT_EQ(e.selection_color, wt::slot(slot_selection));
        EXPECT_EQ(e.placeholder_color, wt::slot(slot_muted));
        EXPECT_EQ(e.disabled_text_color, wt::slot(slot_muted));
        EXPECT_EQ(e.caret_color, wt::slot(slot_foreground));
    } else {
        EXPECT_EQ(e.fill_color, (Rgb{255, 255, 255}));
        EXPECT_EQ(e.disabled_fill_color, (Rgb{235, 235, 235}));
        EXPECT_EQ(e.focus_color, (Rgb{60, 120, 200}));
        EXPECT_EQ(e.selection_color, (Rgb{180, 205, 245}));
        EXPECT_EQ(e.placeholder_color, (Rgb{150, 150, 150}));
        EXPECT_EQ(e.disabled_text_color, (Rgb{140, 140, 140}));
        EXPECT_EQ(e.caret_color, (Rgb{20, 20, 20}));
    }
}

// Field, focus outline, selection, text and caret of a focused entry.
TEST_P(EntryDraw, FieldSelectionTextAndCaret) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Entry e(w.display, 0, w.window, w.gc, &w.context, 40, 40, 200, 34);
    e.fill_color = Rgb{250, 240, 230};  // as the owner may set it
    e.selection_color = Rgb{200, 100, 50};
    set_text(e, "abcdefgh");
    auto fill_at = [&](int y) {
        return w.themed() ? wt::face_row_color(e.fill_color, y - 40, 34) : wt::packed(e.fill_color);
    };
    const std::uint32_t fill = fill_at(66);

    // Unfocused: the style's outline, no caret.
    draw(e);
    XSync(w.display, False);
    const int o = text_origin_x(e);
    EXPECT_EQ(o, 40 + entry_inset());
    EXPECT_EQ(w.pixel(o - 2, 66), fill);
    const std::uint32_t caret = wt::packed(e.caret_color);
    const int end_x = o + prefix_width(e, 8);
    EXPECT_EQ(w.pixel(end_x + 1, 57), fill_at(57));

    // Focused by a press at byte 2, dragged to byte 5.
    ASSERT_TRUE(press(e, o + prefix_width(e, 2), 57, 1));
    drag_to(e, o + prefix_width(e, 5));
    end_drag(e);
    draw(e);
    XSync(w.display, False);
    const std::uint32_t focus = wt::packed(e.focus_color);
    EXPECT_EQ(w.pixel(140, 40), focus);  // 2-pixel outline along the top edge
    EXPECT_EQ(w.pixel(140, 74), focus);
    const int x1 = o + prefix_width(e, 2), x2 = o + prefix_width(e, 5);
    const std::uint32_t selection = wt::packed(e.selection_color);
    EXPECT_EQ(w.pixel(x1, 44), selection);
    EXPECT_EQ(w.pixel(x2 - 1, 69), selection);
    EXPECT_NE(w.pixel(x1 - 1, 44), selection);
    EXPECT_NE(w.pixel(x2 + 1, 44), selection);
    EXPECT_NE(w.pixel(x1, 43), selection);
    EXPECT_NE(w.pixel(x1, 70), selection);
    // The caret at byte 5, from 5 below the top to 5 above the bottom.
    EXPECT_EQ(w.pixel(x2, 45), caret);
    EXPECT_EQ(w.pixel(x2, 68), caret);  // 2 wide: the focus outline left that width
    EXPECT_NE(w.pixel(x2, 43), caret);
    // Text in the style's colour, left of the end of the text only.
    const std::uint32_t text = wt::packed(w.text);
    const int baseline = 40 + (34 + w.font->ascent - w.font->descent) / 2;
    EXPECT_GT(w.count(text, o, baseline - w.font->ascent, end_x, baseline + w.font->descent), 20);
    EXPECT_EQ(w.count(text, end_x, 45, 236, 70), 0);

    // Disabled: its own fill and text colour, no caret.
    w.clear();
    e.enabled = false;
    draw(e);
    XSync(w.display, False);
    const std::uint32_t disabled_fill = w.themed()
                                            ? wt::face_row_color(e.disabled_fill_color, 26, 34)
                                            : wt::packed(e.disabled_fill_color);
    EXPECT_EQ(w.pixel(o - 2, 66), disabled_fill);
    EXPECT_GT(w.count(wt::packed(e.disabled_text_color), o, 45, end_x, 70), 20);
    EXPECT_EQ(w.count(caret, 40, 40, 240, 74), 0);
}

// Unfocused, the themed field's outline is the sprite's own anti-aliased
// edge: the stroke after the fill knows, through the window's shape
// state, that the sprite carried it, and draws no hard line over it.
// Unthemed, the outline is the style's plain line along the top edge.
TEST_P(EntryDraw, UnfocusedOutlineIsTheSpritesWhenThemed) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Entry e(w.display, 0, w.window, w.gc, &w.context, 40, 40, 200, 34);
    draw(e);
    XSync(w.display, False);
    const std::uint32_t border = wt::packed(w.border);
    if (w.themed()) {
        EXPECT_NE(w.pixel(140, 40), border) << "a hard outline over the sprite's edge";
        EXPECT_NE(w.pixel(140, 74), border);
    } else {
        EXPECT_EQ(w.pixel(140, 40), border);
    }
}

// A text far wider than the field, selected from end to end and scrolled
// to its middle: selection and glyphs stay inside the field's side
// margins (3 pixels), clear of the outline and of whatever is beside it.
// The text is wider than the protocol's 16-bit coordinates.
TEST_P(EntryDraw, LongSelectionAndTextStayInsideTheField) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Entry e(w.display, 0, w.window, w.gc, &w.context, 40, 40, 200, 34);
    e.selection_color = Rgb{200, 100, 50};
    set_text(e, std::string(12000, '7'));
    ASSERT_TRUE(press(e, 100, 57, 1));
    end_drag(e);
    e.anchor = 0;
    e.caret = 12000;
    e.scroll_x = prefix_width(e, 6000);
    draw(e);
    XSync(w.display, False);
    const std::uint32_t selection = wt::packed(e.selection_color);
    const std::uint32_t text = wt::packed(w.text);
    EXPECT_EQ(w.count(selection, 43, 44, 237, 45), 194);  // above the glyphs and the caret
    for (const auto& [x0, x1] : {std::pair{0, 43}, std::pair{237, 480}}) {
        EXPECT_EQ(w.count(selection, x0, 30, x1, 84), 0) << x0;
        EXPECT_EQ(w.count(text, x0, 30, x1, 84), 0) << x0;
    }
    // The GC is left unclipped for whoever draws next.
    XSetForeground(w.display, w.gc, 0x123456);
    XFillRectangle(w.display, w.window, w.gc, 0, 0, 10, 10);
    EXPECT_EQ(w.pixel(5, 5), 0x123456u);
}

// The placeholder while empty, in its own colour at the text origin.
TEST_P(EntryDraw, PlaceholderWhileEmpty) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Entry e(w.display, 0, w.window, w.gc, &w.context, 40, 40, 200, 34);
    e.placeholder_color = Rgb{10, 200, 10};
    set_text(e, "");
    draw(e);
    XSync(w.display, False);
    const int o = text_origin_x(e);
    const int width = text_width(w.font, e.placeholder);
    EXPECT_GT(w.count(0x0AC80A, o, 45, o + width, 70), 20);
    EXPECT_EQ(w.count(0x0AC80A, 40, 40, o, 74), 0);
    EXPECT_EQ(w.count(0x0AC80A, o + width, 40, 240, 74), 0);
}

// Stars stand where the real bytes are measured to be. The style's font
// here is the server's "fixed" with a width table of its own, so the real
// positions (0, 10, 30) differ from where a row of stars would fall.
TEST_P(EntryDraw, PasswordStarsAtTheRealPositions) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    XFontStruct uneven = *w.font;
    std::vector<XCharStruct> widths(256, w.font->max_bounds);
    widths['a'].width = 10;
    widths['b'].width = 20;
    widths['c'].width = 10;
    uneven.per_char = widths.data();
    uneven.min_char_or_byte2 = 0;
    uneven.max_char_or_byte2 = 255;
    uneven.min_byte1 = uneven.max_byte1 = 0;
    uneven.max_bounds.width = 20;  // Xlib measures a font whose bounds agree without the table
    Style s = w.context.styles[0];
    s.name = "uneven";
    s.font = &uneven;
    w.context.styles.push_back(s);

    Entry e(w.display, 0, w.window, w.gc, &w.context, 40, 40, 200, 34);
    e.style_name = "uneven";
    e.password = true;
    set_text(e, "abc");
    ASSERT_EQ(prefix_width(e, 2), 30);
    draw(e);
    XSync(w.display, False);
    const int o = text_origin_x(e);
    const std::uint32_t text = wt::packed(w.text);
    const int glyph = w.font->max_bounds.width;  // the real advance of "*"
    for (int start : {0, 10, 30}) {
        EXPECT_GT(w.count(text, o + start, 45, o + start + glyph, 70), 3) << start;
    }
    EXPECT_EQ(w.count(text, o + 10 + glyph, 45, o + 30, 70), 0);
    EXPECT_EQ(w.count(text, o + 30 + glyph, 45, 236, 70), 0);

    // Revealed: the real letters, which differ from stars.
    std::vector<int> star_counts;
    for (int start : {0, 10, 30})
        star_counts.push_back(w.count(text, o + start, 45, o + start + glyph, 70));
    w.clear();
    e.reveal = true;
    draw(e);
    XSync(w.display, False);
    int differing = 0;
    for (int i = 0; i < 3; ++i) {
        const int start = std::vector<int>{0, 10, 30}[static_cast<std::size_t>(i)];
        if (w.count(text, o + start, 45, o + start + glyph, 70) !=
            star_counts[static_cast<std::size_t>(i)])
            ++differing;
    }
    EXPECT_GE(differing, 2);
}

}  // namespace
