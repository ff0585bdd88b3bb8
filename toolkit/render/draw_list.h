// SPDX-License-Identifier: MIT
// One window's drawing as a list of operations, each with the box it can
// touch, and the difference between two such lists: the boxes a window
// showing the first must draw again to show the second.
//
// A repaint records the widgets' drawing here and sends nothing; the
// render core compares the new list with the one the window shows and
// replays, clipped to where they differ, the new list's operations that
// touch those boxes (draw_ops.h). X-free: values that are X's (pixels,
// font ids) are kept as plain numbers, and a text's font as an opaque
// pointer that only the replay looks into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/render/rect.h"
#include "toolkit/render/shape_core.h"

enum class DrawKind : std::uint8_t {
    clear,      // the window background over `geometry` (x0, y0, x1, y1)
    fill,       // a rectangle of the pen's foreground
    rectangle,  // an outline: x, y, width, height as XDrawRectangle takes them
    segment,    // x0, y0, x1, y1
    polyline,   // the points in the list's arena
    arc,        // x, y, width, height, angle, extent
    fill_arc,
    text,       // at (x, baseline), the bytes in the list's arena
    shape,      // a shaded box (geometry x0, y0, x1, y1) of the shape in the arena
    note,       // nothing drawn: only what the layers are told (an area drawn by the server)
};

// What the layers (shape_layers.cpp) are told of the operation, as the
// code that drew straight into the window told them.
enum class DrawNote : std::uint8_t { none, solid, unknown, outline, lines };

struct DrawPen {
    unsigned long foreground = 0;
    int line_width = 0;
    int line_style = 0;
    unsigned long font = 0;  // its id; 0: none set
    friend bool operator==(const DrawPen&, const DrawPen&) = default;
};

struct DrawOp {
    DrawKind kind = DrawKind::note;
    DrawNote note_kind = DrawNote::none;
    bool clipped = false;  // `clip` limits it
    DrawPen pen;
    int geometry[6] = {0, 0, 0, 0, 0, 0};
    Rect clip;
    Rect note;       // the area the layers are told of
    int inward = 0;  // outline notes: how far inside `note` its lines keep
    std::uint32_t offset = 0, length = 0;  // text: bytes; polyline: points; shape: its index
    const void* font = nullptr;            // text: the XFontStruct, for the replay
    Rect box;                              // every pixel it can change, its clip applied
    std::uint64_t hash = 0;
};

struct DrawPoint {
    int x = 0, y = 0;
    friend bool operator==(const DrawPoint&, const DrawPoint&) = default;
};

// The list and the arenas its operations point into. Recording appends;
// the buffers keep their room from one repaint to the next, so a repaint
// allocates nothing once the first has grown them. While recording,
// `pen`, `clipped` and `clip` are what the next operation takes.
struct DrawList {
    std::vector<DrawOp> ops;
    std::vector<char> bytes;
    std::vector<DrawPoint> points;
    std::vector<ShapeParams> shapes;
    DrawPen pen;
    bool clipped = false;
    Rect clip;
};

// Empties the list, keeping its room, and starts recording with `pen`.
void start_draw_list(DrawList& list, const DrawPen& pen);

// Appends `op` as it stands, with the list's pen and clip, its box
// clipped; `bytes`, `points` or `shape` go into the arenas (text,
// polyline, shape). Answers the op appended.
const DrawOp& append_draw_op(DrawList& list, DrawOp op, std::string_view bytes = {},
                             const DrawPoint* points = nullptr, std::size_t point_count = 0,
                             const ShapeParams* shape = nullptr);

// Whether two operations (of their lists) draw the same pixels over the
// same backdrop: kind, pen, geometry, clip, notes and arena contents.
bool same_draw_op(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y);

// The boxes where a window showing `shown` differs from `next`: every
// operation of either list that is not matched in order by an equal one
// of the other adds its box. Equal operations are matched walking both
// lists together; at a mismatch each side looks up to `look_ahead` ops
// ahead for the other's op, by hash first. Outside the boxes both lists
// apply the same operations in the same order to every pixel, so the
// pixels are the same there. The boxes are merged into at most
// `capacity` (the pair that grows least first) and clipped to `within`.
// Answers how many it wrote.
int diff_draw_lists(const DrawList& shown, const DrawList& next, const Rect& within, Rect* damage,
                    int capacity, int look_ahead = 64);

// Adds `box` to at most `capacity` boxes (`count` used): inside one
// already, nothing; with room, as it is; else into the box that grows
// least.
void add_damage(Rect* boxes, int& count, int capacity, const Rect& box);
