// SPDX-License-Identifier: MIT
// A single-line text field: caret, drag selection, horizontal scrolling
// that keeps the caret in view, a placeholder while empty, and optional
// input rules. Text is single-byte; positions are byte indexes.
#pragma once

#include <X11/X.h>

#include <string>
#include <string_view>

#include "toolkit/widgets/widget.h"

// Where a text narrower than the field sits.
enum EntryAlign : int { entry_align_left = 0, entry_align_centre = 1, entry_align_right = 2 };
// What typing does to letters.
enum CaseMode : int { case_as_typed = 0, case_upper = 1, case_lower = 2 };

struct Entry : Widget {
    std::string placeholder = "Type here...";
    int caret = 0;       // byte index 0..length
    int anchor = 0;      // other end of the selection [min, max) of the two
    int scroll_x = 0;    // text pixel drawn at the text origin
    int max_length = 0;  // > 0: the text never grows past this many bytes
    bool editable = true;
    bool password = false;                // draw "*" for every byte...
    bool reveal = false;                  // ...unless revealed
    EntryAlign align = entry_align_left;  // any value past centred is right
    CaseMode case_mode = case_as_typed;   // any other value leaves bytes as typed
    bool digits_only = false;
    bool hide_selection_unfocused = false;
    bool select_all_on_press = false;
    bool dragging = false;
    bool caret_visible = true;
    Rgb fill_color;
    Rgb disabled_fill_color;
    Rgb focus_color;
    Rgb selection_color;
    Rgb placeholder_color;
    Rgb disabled_text_color;
    Rgb caret_color;
    Callback on_change;  // after every editing key
    Callback on_enter;   // Return or keypad Enter

    // Draws nothing and sends no request.
    Entry(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
          int width, int height);
};

// Replaces the text under the input rules; caret and anchor at the end.
// Runs no callback.
void set_text(Entry& entry, std::string_view text);

bool press(Entry& entry, int x, int y, int button_number);
void drag_to(Entry& entry, int x);  // pointer motion while dragging
void end_drag(Entry& entry);        // release of button 1

// `bytes` is what XLookupString produced (empty when it gave none); only
// the bytes before a NUL count. False for a key the entry does not use.
bool key(Entry& entry, KeySym keysym, std::string_view bytes);

void draw(const Entry& entry);

// Space between the field's side and its text.
int entry_inset();
// Width left for the text between the two insets.
int entry_inner_width(const Entry& entry);

// Width of the first n bytes of the real text (also in password mode).
int prefix_width(const Entry& entry, int n);
// Window x of text pixel 0 before scrolling.
int text_origin_x(const Entry& entry);
// The byte boundary nearest to window x; ties go to the lower index.
int caret_from_x(const Entry& entry, int x);
void ensure_caret_visible(Entry& entry);
