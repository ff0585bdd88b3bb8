// SPDX-License-Identifier: MIT
// The common widget header: construction, the shared hit test, the press
// refusals every pressable kind shares, focus, theme-derived colours, and
// an invisible widget that sends nothing at all.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/render/shape_paint.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "widget_window.h"

// Xlib's own header, for the size of its output buffer; last, since it
// defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

class WidgetBase : public wt::NoTheme {
protected:
    RenderContext ctx;
};

TEST_F(WidgetBase, ConstructorFillsTheHeader) {
    const Label l(nullptr, 0, 0, nullptr, &ctx, 70, 545, 60, 34);
    const Button b(nullptr, 0, 0, nullptr, &ctx, 70, 545, 60, 34);
    const Entry e(nullptr, 0, 0, nullptr, &ctx, 70, 545, 60, 34);
    const Widget* headers[] = {&l, &b, &e};
    const char* names[] = {"GtkLabel", "GtkButton", "GtkEntry"};
    const char* texts[] = {"Label", "Button", "Sample text"};
    for (int i = 0; i < 3; ++i) {
        const Widget& w = *headers[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(w.class_name, names[i]);
        EXPECT_EQ(w.text, texts[i]);
        EXPECT_EQ(w.left, 70);
        EXPECT_EQ(w.top, 545);
        EXPECT_EQ(w.right, 130);
        EXPECT_EQ(w.bottom, 579);
        EXPECT_EQ(w.ctx, &ctx);
        EXPECT_TRUE(w.style_name.empty());
        EXPECT_TRUE(w.visible);
        EXPECT_TRUE(w.enabled);
        EXPECT_FALSE(w.focused);
    }
}

TEST_F(WidgetBase, ContainsWithAndWithoutTheRoundedStyle) {
    const Widget at_70(nullptr, 0, 0, nullptr, &ctx, 70, 545, 60, 34, "k", "");
    const Widget at_0(nullptr, 0, 0, nullptr, &ctx, 0, 0, 60, 34, "k", "");
    struct Case {
        const Widget& widget;
        int x, y;
        bool plain, rounded;
    } cases[] = {
        {at_70, 130, 579, true, false},  // the far corner: inside only as a rectangle
        {at_70, 131, 579, false, false},
        {at_70, 100, 579, true, true},  // bottom edge, mid-way
        {at_70, 69, 560, false, false},
        {at_0, 0, 0, true, false},  // radius 8
        {at_0, 30, 0, true, true},
        {at_0, 60, 17, true, true},
        {at_0, 61, 17, false, false},
        {at_0, 3, 3, true, true},   // 5, 5 from the arc's centre: 50 <= 64
        {at_0, 2, 2, true, false},  // 6, 6: 72 > 64
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contains(c.widget, c.x, c.y), c.plain) << c.x << "," << c.y << " plain";
    }
    wt::select_theme("github-light");
    for (const Case& c : cases) {
        EXPECT_EQ(contains(c.widget, c.x, c.y), c.rounded) << c.x << "," << c.y << " rounded";
    }
    // A theme with the rounded drawing switched off keeps the rectangle.
    setenv("BRAMBLE_ROUNDED", "0", 1);
    style_metrics = default_style_metrics;
    apply_theme_style(current_theme);
    EXPECT_TRUE(contains(at_0, 0, 0));
    unsetenv("BRAMBLE_ROUNDED");
}

// Every pressable kind refuses the same presses and leaves focus alone.
TEST_F(WidgetBase, PressRefusalsAndFocus) {
    struct Refusal {
        const char* name;
        bool visible, enabled;
        int x, button;
    } refusals[] = {
        {"hidden", false, true, 100, 1},   {"outside", true, true, 200, 1},
        {"disabled", true, false, 100, 1}, {"button 3", true, true, 100, 3},
        {"button 2", true, true, 100, 2},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Button b(nullptr, 0, 0, nullptr, &ctx, 50, 0, 100, 30);
        Entry e(nullptr, 0, 0, nullptr, &ctx, 50, 0, 100, 30);
        b.visible = e.visible = r.visible;
        b.enabled = e.enabled = r.enabled;
        EXPECT_FALSE(press(b, r.x, 10, r.button));
        EXPECT_FALSE(press(e, r.x, 10, r.button));
        EXPECT_FALSE(b.focused);
        EXPECT_FALSE(e.focused);
        EXPECT_FALSE(b.pressed);
        EXPECT_FALSE(e.dragging);
        EXPECT_EQ(e.caret, 11);
    }

    // Two presses taken by two widgets leave both focused; nothing clears it.
    Button b(nullptr, 0, 0, nullptr, &ctx, 0, 0, 100, 30);
    Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 40, 100, 30);
    EXPECT_TRUE(press(b, 50, 10, 1));
    EXPECT_TRUE(release(b, 50, 10, 1));
    EXPECT_TRUE(press(e, 50, 50, 1));
    end_drag(e);
    EXPECT_TRUE(b.focused);
    EXPECT_TRUE(e.focused);
    EXPECT_FALSE(press(b, 50, 10, 3));
    EXPECT_TRUE(b.focused);
}

TEST_F(WidgetBase, ThemeColoursAreReadOnceAtConstruction) {
    const Label l(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    const Button b(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    const Entry e(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    wt::select_theme("dracula");  // after construction: changes nothing
    EXPECT_EQ(l.disabled_text_color, (Rgb{140, 140, 140}));
    EXPECT_EQ(l.highlight_color, (Rgb{160, 190, 230}));
    EXPECT_EQ(b.disabled_text_color, (Rgb{140, 140, 140}));
    EXPECT_EQ(e.fill_color, (Rgb{255, 255, 255}));
    EXPECT_EQ(e.focus_color, (Rgb{60, 120, 200}));
    EXPECT_EQ(e.caret_color, (Rgb{20, 20, 20}));

    const Label themed_label(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    const Button themed_button(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    const Entry themed_entry(nullptr, 0, 0, nullptr, &ctx, 0, 0, 10, 10);
    EXPECT_EQ(themed_label.disabled_text_color, (Rgb{0x62, 0x72, 0xa4}));  // muted
    EXPECT_EQ(themed_label.highlight_color, (Rgb{160, 190, 230}));         // fixed
    EXPECT_EQ(themed_button.disabled_text_color, (Rgb{140, 140, 140}));    // fixed
    EXPECT_EQ(themed_entry.fill_color, (Rgb{0x28, 0x2a, 0x36}));           // background
    wt::select_theme(nullptr);
    EXPECT_EQ(themed_entry.fill_color, (Rgb{0x28, 0x2a, 0x36}));
}

TEST_F(WidgetBase, EmptyCallbackIsSkippedAndACopyKeepsItsAction) {
    Callback empty;
    EXPECT_FALSE(empty);
    invoke(empty);  // skipped silently
    Callback none = nullptr;
    EXPECT_FALSE(none);
    int calls = 0;
    Callback set = [&calls] { ++calls; };
    Callback copy = set;
    invoke(set);
    invoke(copy);
    copy();
    EXPECT_EQ(calls, 3);
    set = Callback{};
    invoke(set);
    EXPECT_EQ(calls, 3);
}

// ------------------------------------------------------------ on Xvfb

// A hidden widget sends no request at all (not even its flush) and leaves
// the window as it was; shown again, it draws.
TEST(WidgetDraw, HiddenWidgetsSendNothing) {
    wt::WidgetWindow w("nord");
    ASSERT_TRUE(w.ok());
    Label l(w.display, 0, w.window, w.gc, &w.context, 20, 20, 100, 30);
    Button b(w.display, 0, w.window, w.gc, &w.context, 20, 60, 100, 30);
    Entry e(w.display, 0, w.window, w.gc, &w.context, 20, 100, 100, 30);
    l.visible = b.visible = e.visible = false;
    b.focused = e.focused = true;
    XSync(w.display, False);
    const unsigned long before = XNextRequest(w.display);
    draw(l);
    draw(b);
    draw(e);
    EXPECT_EQ(XNextRequest(w.display), before);
    const std::uint32_t back = wt::packed(w.background);
    EXPECT_EQ(w.count(back, 0, 0, w.width, w.height), w.width * w.height);

    l.visible = b.visible = e.visible = true;
    draw(l);
    draw(b);
    draw(e);
    XSync(w.display, False);
    EXPECT_GT(XNextRequest(w.display), before);
    EXPECT_LT(w.count(back, 0, 0, w.width, w.height), w.width * w.height - 3000);
}

// A widget drawn by itself sends its requests before its draw returns;
// inside a repaint (a scope open on its context) the requests wait for the
// repaint's own flush, one for all widgets.
TEST(WidgetDraw, ADrawFlushesUnlessARepaintAroundItWill) {
    wt::WidgetWindow w("nord");
    ASSERT_TRUE(w.ok());
    Label l(w.display, 0, w.window, w.gc, &w.context, 20, 20, 100, 30);
    Button b(w.display, 0, w.window, w.gc, &w.context, 20, 60, 100, 30);
    l.text = "flushed";
    b.text = "held";
    auto unsent = [&] { return w.display->bufptr - w.display->buffer; };
    XSync(w.display, False);
    draw(l);
    draw(b);
    EXPECT_EQ(unsent(), 0) << "a draw by itself left requests in the buffer";
    {
        RepaintScope scope(w.context.shapes, w.context.frame);
        draw(l);
        draw(b);
        EXPECT_GT(unsent(), 0) << "a draw inside a repaint flushed by itself";
    }
    XFlush(w.display);
    EXPECT_EQ(unsent(), 0);
}

}  // namespace
