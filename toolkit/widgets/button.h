// SPDX-License-Identifier: MIT
// A push button: pressed with mouse button 1 inside its rounded outline,
// activated by the release inside it, or by Return or space once focused.
#pragma once

#include <X11/X.h>

#include "toolkit/widgets/widget.h"

struct Button : Widget {
    bool pressed = false;                    // button 1 went down on it and is not yet up
    bool hovered = false;                    // set by the owner: a thin outline inside the face
    int command_id = 0;                      // recorded in fired_id by each activation when not 0
    Rgb disabled_text_color{140, 140, 140};  // fixed, whatever the theme
    Callback on_click;
    bool fired = false;  // never cleared by the button
    int fired_id = 0;

    // Draws nothing and sends no request.
    Button(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
           int width, int height);
};

// True when the button took the press (and is now pressed and focused).
bool press(Button& button, int x, int y, int button_number);

// True when the release ended this button's press, whether or not it
// activated (it does only inside the outline and while visible).
bool release(Button& button, int x, int y, int button_number);

// Return or space on a focused, enabled button: true when it activated.
bool key(Button& button, KeySym keysym);

void activate(Button& button);

void draw(const Button& button);
