// SPDX-License-Identifier: MIT
#include "toolkit/widgets/button.h"

#include <X11/keysym.h>

#include <algorithm>
#include <utility>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/shapes.h"

namespace {

// XDrawRectangle takes unsigned sizes: a rectangle inset past a tiny
// button's middle must shrink to nothing, not wrap around to a huge one.
unsigned inset_size(int side, int inset) {
    return static_cast<unsigned>(std::max(side - inset, 0));
}

// The inset comes off both sides, so an 80 by 24 button with inset 3 gets a 74 by 18 rectangle
// that starts 3 pixels in from its left and top.
void draw_inset_rectangle(const Button& b, unsigned long pixel, int inset) {
    draw_foreground(draw_target(b), pixel);
    draw_rectangle(draw_target(b), b.left + inset, b.top + inset,
                   static_cast<int>(inset_size(b.right - b.left, 2 * inset)),
                   static_cast<int>(inset_size(b.bottom - b.top, 2 * inset)), bounds(b), 0);
}

}  // namespace

Button::Button(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_, int x,
               int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, ctx_, x, y, width, height, "GtkButton", "Button") {}

bool press(Button& b, int x, int y, int button_number) {
    if (!take_press(b, x, y, button_number)) return false;
    b.pressed = true;
    return true;
}

// Only button 1 ends a press; the release of another button returns false and leaves pressed set.
// The flag is cleared before the outline is tested, so a release elsewhere cannot leave the button
// looking held down.
bool release(Button& b, int x, int y, int button_number) {
    if (!b.pressed || button_number != 1) return false;
    b.pressed = false;
    // Hidden meanwhile, or released outside: the press ends without effect.
    if (!b.visible || !contains(b, x, y)) return true;
    activate(b);
    return true;
}

bool key(Button& b, KeySym keysym) {
    if (!b.focused || !b.enabled) return false;
    // Keypad Enter does not activate a button.
    if (keysym != XK_Return && keysym != XK_space) return false;
    activate(b);
    return true;
}

// The id is recorded before the callback runs, so on_click already sees the new fired_id. Neither
// this function nor release and key read the button once the callback has returned.
void activate(Button& b) {
    if (b.command_id != 0) {
        b.fired = true;
        b.fired_id = b.command_id;
    }
    invoke(b.on_click);
}

void draw(const Button& b) {
    if (!b.visible) return;
    Style s = draw_style(b);
    if (!b.enabled) set_style_color(s, style_text, b.disabled_text_color, *b.ctx);
    // Pixels and colours describe the same fill in two forms, so both are swapped; otherwise the
    // face could mix the normal and the active shade. Only the local copy of the style changes.
    if (b.pressed) {
        std::swap(s.pixels[style_fill], s.pixels[style_active_fill]);
        std::swap(s.colors[style_fill], s.colors[style_active_fill]);
    }
    draw_button_face(draw_target(b), s, bounds(b));
    // Hover and focus use different insets, 1 and 3, so both outlines stay visible when the button
    // has both states.
    if (b.hovered) draw_inset_rectangle(b, s.pixels[style_border], 1);
    draw_button_label(draw_target(b), s, bounds(b), b.text);
    if (b.focused) draw_inset_rectangle(b, s.pixels[style_border], 3);
    end_draw(b);
}
