// SPDX-License-Identifier: MIT
// The rings a repaint clears before its shapes blend again (see
// clear_shape_rings in shape_paint.h).
#include "toolkit/render/shape_paint.h"

#include <algorithm>

namespace {

// For shape_ring_count(): the state a shape was last recorded in.
const ShapeState* last_recorded = nullptr;

}  // namespace

ShapeState::~ShapeState() {
    if (last_recorded == this) last_recorded = nullptr;
}

ShapeState& detached_shape_state() {
    static ShapeState state;
    return state;
}

// The plan's clear rectangles in window coordinates, with the sprite's
// top-left corner at (left, top).
void record_shape_rings(ShapeState& s, Drawable drawable, const ShapePlan& plan, int left,
                        int top) {
    const int needed = static_cast<int>(plan.clears.size());
    if (needed > max_shape_rings) return;
    // Drawing that no repaint follows (a test, a benchmark) fills the
    // tables; they then start over, and at worst a shadow blends over
    // itself once.
    if (s.records.box_count == max_shape_rings || s.records.ring_count + needed > max_shape_rings) {
        s.records.ring_count = 0;
        s.records.box_count = 0;
    }
    last_recorded = &s;
    const ShapePart& v = plan.visible;
    const int shape = s.records.box_count++;
    s.records.boxes[shape] =
        ShapeState::Box{drawable, Rect::sized(left + v.x, top + v.y, v.width, v.height)};
    for (const ShapePart& part : plan.clears) {
        s.records.rings[s.records.ring_count++] = ShapeState::Ring{
            drawable, Rect::sized(left + part.x, top + part.y, part.width, part.height), shape};
    }
}

namespace {

// Of the boxes drawn before the ring's shape, the one that covers most of
// the ring; null when none overlaps it. The boxes are those of the last
// repaint, which draws what the next one does, in the same order (the
// layout is fixed): were one left out, its pixels would blend over
// themselves once.
const ShapeState::Box* earlier_box(const ShapeState& s, const ShapeState::Ring& ring) {
    const ShapeState::Box* best = nullptr;
    long best_area = 0;
    for (int i = 0; i < ring.shape; ++i) {
        const ShapeState::Box& box = s.records.boxes[i];
        if (box.drawable != ring.drawable) continue;
        const long area = intersect(ring.area, box.area).area();
        if (area > best_area) {
            best = &box;
            best_area = area;
        }
    }
    return best;
}

}  // namespace

void clear_shape_rings(ShapeState& s, Display* display, Window window) {
    for (int i = 0; i < s.records.ring_count; ++i) {
        const ShapeState::Ring& ring = s.records.rings[i];
        if (ring.drawable != window) continue;
        const Rect& r = ring.area;
        const ShapeState::Box* box = earlier_box(s, ring);
        if (box == nullptr) {
            clear_window_area(s, display, window, r);
            continue;
        }
        // The ring less that box: the bands above and below it, and the
        // strips beside it between them.
        const int top = std::max(r.y0, box->area.y0), bottom = std::min(r.y1, box->area.y1);
        clear_window_area(s, display, window, Rect{r.x0, r.y0, r.x1, top});
        clear_window_area(s, display, window, Rect{r.x0, bottom, r.x1, r.y1});
        clear_window_area(s, display, window,
                          Rect{r.x0, top, std::max(r.x0, box->area.x0), bottom});
        clear_window_area(s, display, window,
                          Rect{std::min(r.x1, box->area.x1), top, r.x1, bottom});
    }
    // Only a window's repaint clears; what other drawables left is
    // forgotten with it.
    s.records.ring_count = 0;
    s.records.box_count = 0;
}

ShapeMark shape_mark(const ShapeState& s) {
    return ShapeMark{s.records.ring_count, s.records.box_count};
}

bool keep_shape_records(ShapeState& s, const ShapeMark (*ranges)[2], int count,
                        ShapeMark (*kept)[2]) {
    // clear_shape_rings emptied the tables but left their entries: each
    // range moves down over entries already moved or given up.
    int rings = 0, boxes = 0, last_ring = 0, last_box = 0;
    for (int i = 0; i < count; ++i) {
        const ShapeMark& from = ranges[i][0];
        const ShapeMark& to = ranges[i][1];
        if (from.rings < last_ring || from.boxes < last_box || to.rings < from.rings ||
            to.boxes < from.boxes || to.rings > max_shape_rings || to.boxes > max_shape_rings) {
            s.records.ring_count = 0;
            s.records.box_count = 0;
            return false;
        }
        last_ring = to.rings, last_box = to.boxes;
    }
    for (int i = 0; i < count; ++i) {
        const ShapeMark& from = ranges[i][0];
        const ShapeMark& to = ranges[i][1];
        kept[i][0] = ShapeMark{rings, boxes};
        const int shift = boxes - from.boxes;
        for (int b = from.boxes; b < to.boxes; ++b) s.records.boxes[boxes++] = s.records.boxes[b];
        for (int r = from.rings; r < to.rings; ++r) {
            ShapeState::Ring ring = s.records.rings[r];
            ring.shape += shift;
            s.records.rings[rings++] = ring;
        }
        kept[i][1] = ShapeMark{rings, boxes};
    }
    s.records.ring_count = rings;
    s.records.box_count = boxes;
    return true;
}

void note_opaque_fill(ShapeState& s, Drawable drawable, const Rect& area) {
    if (area.empty()) return;
    if (s.records.box_count == max_shape_rings) {
        s.records.ring_count = 0;
        s.records.box_count = 0;
    }
    s.records.boxes[s.records.box_count++] = ShapeState::Box{drawable, area};
}

void clear_shape_rings(Display* display, Window window) {
    clear_shape_rings(detached_shape_state(), display, window);
}

void note_opaque_fill(Drawable drawable, int x, int y, int width, int height) {
    note_opaque_fill(detached_shape_state(), drawable, Rect::sized(x, y, width, height));
}

int shape_ring_count(const ShapeState& s) { return s.records.ring_count; }
int shape_ring_count() {
    return last_recorded != nullptr ? last_recorded->records.ring_count
                                    : detached_shape_state().records.ring_count;
}
