// SPDX-License-Identifier: MIT
// Button: the press / release / key state machine without a server, then
// its face, pressed face, hover outline, caption and focus rectangle on
// Xvfb, without and with a theme.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "toolkit/widgets/button.h"
#include "widget_window.h"

namespace {

// 100 x 34 at (10, 10): right 110, bottom 44.
Button make_button(RenderContext* ctx = nullptr) {
    return Button(nullptr, 0, 0, nullptr, ctx, 10, 10, 100, 34);
}

enum Op { press_op, release_op, key_op, hide_op, disable_op };
struct Step {
    Op op;
    int x = 0, y = 0;  // pointer
    long code = 1;     // mouse button or keysym
    bool answer = false;
};
Step P(int x, int y, int b, bool answer) { return {press_op, x, y, b, answer}; }
Step R(int x, int y, int b, bool answer) { return {release_op, x, y, b, answer}; }
Step K(KeySym k, bool answer) { return {key_op, 0, 0, static_cast<long>(k), answer}; }
Step hide() { return {hide_op}; }
Step disable() { return {disable_op}; }

class ButtonLogic : public wt::NoTheme {};

TEST_F(ButtonLogic, PressReleaseAndKeys) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int clicks;
        bool pressed, focused;
    } cases[] = {
        {"click", {P(50, 20, 1, true), R(60, 30, 1, true)}, 1, false, true},
        {"edges count as inside", {P(110, 44, 1, true), R(10, 10, 1, true)}, 1, false, true},
        {"released outside", {P(50, 20, 1, true), R(111, 30, 1, true)}, 0, false, true},
        {"button 3 release keeps the press",
         {P(50, 20, 1, true), R(50, 20, 3, false), R(50, 20, 1, true)},
         1,
         false,
         true},
        {"button 3 press", {P(50, 20, 3, false), R(50, 20, 1, false)}, 0, false, false},
        {"press outside", {P(9, 20, 1, false)}, 0, false, false},
        {"release without press", {R(50, 20, 1, false)}, 0, false, false},
        {"keys need focus", {K(XK_Return, false), K(XK_space, false)}, 0, false, false},
        {"keys after a click",
         {P(50, 20, 1, true), R(50, 20, 1, true), K(XK_Return, true), K(XK_space, true),
          K(XK_KP_Enter, false), K(XK_Tab, false), K(XK_Return, true)},
         4,
         false,
         true},
        {"key while pressed", {P(50, 20, 1, true), K(XK_space, true)}, 1, true, true},
        {"disabled refuses presses", {disable(), P(50, 20, 1, false)}, 0, false, false},
        {"disabled refuses keys",
         {P(50, 20, 1, true), R(50, 20, 1, true), disable(), K(XK_Return, false)},
         1,
         false,
         true},
        {"hidden while pressed", {P(50, 20, 1, true), hide(), R(50, 20, 1, true)}, 0, false, true},
        {"hidden refuses presses", {hide(), P(50, 20, 1, false)}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button b = make_button();
        int clicks = 0;
        b.on_click = [&clicks] { ++clicks; };
        for (const Step& s : c.steps) {
            switch (s.op) {
                case press_op:
                    EXPECT_EQ(press(b, s.x, s.y, static_cast<int>(s.code)), s.answer);
                    break;
                case release_op:
                    EXPECT_EQ(release(b, s.x, s.y, static_cast<int>(s.code)), s.answer);
                    break;
                case key_op: EXPECT_EQ(key(b, static_cast<KeySym>(s.code)), s.answer); break;
                case hide_op: b.visible = false; break;
                case disable_op: b.enabled = false; break;
            }
        }
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(b.pressed, c.pressed);
        EXPECT_EQ(b.focused, c.focused);
    }
}

TEST_F(ButtonLogic, CornerPressDependsOnTheRoundedStyle) {
    Button plain = make_button();
    EXPECT_TRUE(press(plain, 10, 10, 1));
    wt::select_theme("nord");  // radius 8 for 100 x 34
    Button rounded = make_button();
    EXPECT_FALSE(press(rounded, 10, 10, 1));
    EXPECT_FALSE(rounded.focused);
    EXPECT_FALSE(press(rounded, 12, 12, 1));  // 6, 6 off the arc's centre: 72 > 64
    EXPECT_TRUE(press(rounded, 13, 13, 1));   // 5, 5: 50 <= 64
    EXPECT_TRUE(press(rounded, 60, 10, 1));   // the top edge between the corners
}

TEST_F(ButtonLogic, CommandIdAndFired) {
    Button b = make_button();
    EXPECT_EQ(b.class_name, "GtkButton");
    EXPECT_EQ(b.text, "Button");
    activate(b);  // empty callback, no id: nothing at all
    EXPECT_FALSE(b.fired);
    EXPECT_EQ(b.fired_id, 0);
    b.command_id = 7;
    activate(b);
    EXPECT_TRUE(b.fired);
    EXPECT_EQ(b.fired_id, 7);
    b.command_id = 0;
    activate(b);  // never cleared by the button
    EXPECT_TRUE(b.fired);
    EXPECT_EQ(b.fired_id, 7);
}

TEST_F(ButtonLogic, CopiedButtonCarriesItsCallback) {
    int clicks = 0;
    Button a = make_button();
    a.on_click = [&clicks] { ++clicks; };
    Button b = a;
    activate(b);
    activate(a);
    EXPECT_EQ(clicks, 2);
}

// ------------------------------------------------------------ on Xvfb

class ButtonDraw : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Theme, ButtonDraw, ::testing::Values(nullptr, "nord"),
                         [](const auto& info) {
                             return std::string(info.param ? info.param : "none");
                         });

// A face pixel clear of the caption and of both outlines: the fill, or the
// row of the shaded sprite that covers it.
std::uint32_t face_at(const wt::WidgetWindow& w, Rgb fill, int row, int height) {
    return w.themed() ? wt::face_row_color(fill, row, height) : wt::packed(fill);
}

TEST_P(ButtonDraw, FacePressedFaceOutlinesAndCaption) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Button b(w.display, 0, w.window, w.gc, &w.context, 40, 40, 120, 34);
    b.text = "Refresh";
    const std::uint32_t border = wt::packed(w.border);
    const int fx = 52, fy = 66;  // 12 in from the left, 26 down

    draw(b);
    XSync(w.display, False);
    EXPECT_EQ(w.pixel(fx, fy), face_at(w, w.fill, fy - 40, 34));
    EXPECT_EQ(w.pixel(41, 57), face_at(w, w.fill, 17, 34));  // no hover outline
    EXPECT_EQ(w.pixel(43, 57), face_at(w, w.fill, 17, 34));  // no focus rectangle
    // The caption is centred in the text colour.
    const Style& s = w.context.styles[0];
    const int tw = text_width(w.font, "Refresh");
    const int tx = 40 + (120 - tw) / 2;
    const int baseline = 40 + (34 + w.font->ascent - w.font->descent) / 2;
    const std::uint32_t text = wt::packed(w.text);
    EXPECT_GT(w.count(text, tx, baseline - w.font->ascent, tx + tw, baseline + w.font->descent),
              20);
    EXPECT_EQ(w.count(text, 40, 40, tx, 74), 0);
    EXPECT_EQ(w.count(text, tx + tw, 40, 160, 74), 0);
    EXPECT_EQ(s.name, "default");

    // Hovered: a 1-pixel outline one pixel inside the face.
    b.hovered = true;
    draw(b);
    XSync(w.display, False);
    EXPECT_EQ(w.pixel(41, 57), border);
    EXPECT_EQ(w.pixel(100, 41), border);
    EXPECT_EQ(w.pixel(159, 57), border);  // XDrawRectangle covers width + 1
    EXPECT_EQ(w.pixel(100, 73), border);
    EXPECT_EQ(w.pixel(42, 57), face_at(w, w.fill, 17, 34));

    // Pressed: the active fill, and the focus rectangle 3 pixels inside.
    w.clear();
    b.hovered = false;
    ASSERT_TRUE(press(b, 100, 57, 1));
    draw(b);
    XSync(w.display, False);
    EXPECT_EQ(w.pixel(fx, fy), face_at(w, w.active_fill, fy - 40, 34));
    EXPECT_EQ(w.pixel(43, 57), border);
    EXPECT_EQ(w.pixel(100, 43), border);
    EXPECT_EQ(w.pixel(157, 57), border);
    EXPECT_EQ(w.pixel(100, 71), border);
    EXPECT_EQ(w.pixel(44, 57), face_at(w, w.active_fill, 17, 34));
    EXPECT_EQ(w.pixel(42, 57), face_at(w, w.active_fill, 17, 34));

    // Released: the plain face again, the focus rectangle stays.
    ASSERT_TRUE(release(b, 100, 57, 1));
    draw(b);
    XSync(w.display, False);
    EXPECT_EQ(w.pixel(fx, fy), face_at(w, w.fill, fy - 40, 34));
    EXPECT_EQ(w.pixel(43, 57), border);
}

TEST_P(ButtonDraw, DisabledCaptionColour) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Button b(w.display, 0, w.window, w.gc, &w.context, 40, 40, 120, 34);
    b.enabled = false;
    draw(b);
    XSync(w.display, False);
    EXPECT_GT(w.count(0x8C8C8C, 40, 40, 160, 74), 20);  // fixed grey, theme or not
    EXPECT_EQ(w.count(wt::packed(w.text), 40, 40, 160, 74), 0);
}

// Tiny buttons shrink their inner rectangles to nothing instead of
// wrapping a negative size into a huge unsigned one.
TEST_P(ButtonDraw, TinyButtonKeepsItsOutlinesInside) {
    wt::WidgetWindow w(GetParam());
    ASSERT_TRUE(w.ok());
    Button b(w.display, 0, w.window, w.gc, &w.context, 100, 100, 4, 4);
    b.text = "";
    b.hovered = true;
    b.focused = true;
    draw(b);
    XSync(w.display, False);
    // Beyond the reach of the themed face's shadow (24 pixels).
    const std::uint32_t back = wt::packed(w.background);
    EXPECT_EQ(w.count(back, 0, 0, w.width, 75), w.width * 75);
    EXPECT_EQ(w.count(back, 0, 130, w.width, w.height), w.width * (w.height - 130));
    EXPECT_EQ(w.count(back, 130, 0, w.width, w.height), (w.width - 130) * w.height);
}

}  // namespace
