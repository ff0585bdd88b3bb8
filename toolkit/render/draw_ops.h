// SPDX-License-Identifier: MIT
// The drawing calls every widget and primitive makes. While the target's
// shape state records (ShapeState::recording), each appends one operation
// to that list, with the box it can touch, and sends nothing; otherwise
// it draws at once, as the replay of that one operation would. (Shapes
// record in paint_rounded_sprite, shape_paint.h.)
//
// The replay draws a list on its window: every operation in order, each
// with its own pen and clip, what the layers are told of it, and, in a
// repaint limited to some boxes (limit_repaint), only what reaches them
// sent, clipped to them.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

#include "toolkit/render/context.h"
#include "toolkit/render/draw_list.h"
#include "toolkit/render/pen.h"
#include "toolkit/render/shape_paint.h"
#include "toolkit/render/shape_state.h"

// The pen the next drawing uses (the GC's, or the recorded list's).
void draw_pen(const DrawTarget& target, const Pen& pen);
void draw_foreground(const DrawTarget& target, unsigned long pixel);
void draw_font(const DrawTarget& target, Font font);

// Clips what follows to `box` (null: takes the clip off).
void draw_clip(const DrawTarget& target, const Rect* box);

// The window background over `area`, without Expose.
void draw_clear(const DrawTarget& target, const Rect& area);
// A rectangle in the pen's foreground; `note` what the layers learn of it.
void draw_fill(const DrawTarget& target, const Rect& area, DrawNote note = DrawNote::solid);
// XDrawRectangle's outline; the layers are told an outline along `note`
// keeping within `inward` of it, or (note empty) nothing.
void draw_rectangle(const DrawTarget& target, int x, int y, int width, int height,
                    const Rect& note = {}, int inward = 0);
// One line, or connected lines; the layers are told of lines in `note`
// (empty: nothing).
void draw_segment(const DrawTarget& target, int x0, int y0, int x1, int y1,
                  const Rect& note = {});
void draw_polyline(const DrawTarget& target, const DrawPoint* points, int count);
// XDrawArc or XFillArc (angles in 1/64 degree); the layers are told nothing.
void draw_arc(const DrawTarget& target, int x, int y, int width, int height, int angle, int extent,
              bool filled);
// Nothing drawn: the layers are told of an outline along `note` within
// `inward` of it, drawn in the pen by the calls that follow.
void draw_outline_note(const DrawTarget& target, const Rect& note, int inward);
// A string in the pen's foreground and `font` at (x, baseline).
void draw_string(const DrawTarget& target, const XFontStruct* font, int x, int baseline,
                 std::string_view text);
// What the server draws in `area` and the program does not work out: a
// shape over it reads the window back.
void draw_unknown(const DrawTarget& target, const Rect& area);
// The pen the GC holds now, as Xlib keeps it (no round trip): where a
// recording starts.
DrawPen gc_pen(Display* display, GC gc);

// Draws every operation of `list` on the target, in order, inside an open
// RepaintScope (which a limit_repaint on it has limited, or not). Leaves
// the GC unclipped.
void replay_draw_list(const DrawTarget& target, const DrawList& list);

// One repaint of a window: start_recording, the widgets draw (recorded,
// nothing sent), then present_drawing compares the new list with the one
// the window shows and draws only the boxes where they differ, by
// replaying the new list's operations that touch them, clipped to them;
// or all of it when the window shows nothing known (the first repaint, a
// new size, after forget_shown). `area` is where the list may draw: its
// first operation clears it. The retained frame takes what was drawn.
// Answers how many boxes were drawn (0: none; -1: the whole area).
void start_recording(RenderContext& context, const Rect& area);
// Ends a recording without presenting it (present_drawing ends it too).
void stop_recording(RenderContext& context);
// `extra` boxes are drawn again besides those where the lists differ.
int present_drawing(RenderContext& context, const Rect& area, const Rect* extra = nullptr,
                    int extra_count = 0);
// The window no longer shows its list (an Expose that no frame served):
// the next present draws it whole.
void forget_shown(RenderContext& context);
// The boxes the last present_drawing drew, and what it answered.
const Rect* presented_boxes();
int presented_box_count();
