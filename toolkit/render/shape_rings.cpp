// The rings a repaint clears before its shapes blend again (see
// clear_shape_rings in shape_paint.h).
#include "toolkit/render/shape_paint.h"

#include <algorithm>

namespace {

struct ShapeRing {
    Drawable drawable = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int shape = 0;  // index into shape_boxes
};
ShapeRing shape_rings[max_shape_rings];
int ring_count = 0;

// The visible box of each recorded shape, in window coordinates and in
// drawing order.
struct ShapeBox {
    Drawable drawable = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
ShapeBox shape_boxes[max_shape_rings];
int shape_count = 0;

// The plan's clear rectangles in window coordinates, with the sprite's
// top-left corner at (left, top).
}  // namespace

void record_shape_rings(Drawable drawable, const ShapePlan& plan, int left, int top) {
    const int needed = static_cast<int>(plan.clears.size());
    if (needed > max_shape_rings) return;
    // Drawing that no repaint follows (a test, a benchmark) fills the
    // tables; they then start over, and at worst a shadow blends over
    // itself once.
    if (shape_count == max_shape_rings || ring_count + needed > max_shape_rings) {
        ring_count = 0;
        shape_count = 0;
    }
    const ShapePart& v = plan.visible;
    const int shape = shape_count++;
    shape_boxes[shape] =
        ShapeBox{drawable, left + v.x, top + v.y, left + v.x + v.width, top + v.y + v.height};
    for (const ShapePart& part : plan.clears) {
        shape_rings[ring_count++] =
            ShapeRing{drawable, left + part.x, top + part.y, part.width, part.height, shape};
    }
}

namespace {

// Of the boxes drawn before the ring's shape, the one that covers most of
// the ring; null when none overlaps it. The boxes are those of the last
// repaint, which draws what the next one does, in the same order (the
// layout is fixed): were one left out, its pixels would blend over
// themselves once.
const ShapeBox* earlier_box(const ShapeRing& ring) {
    const ShapeBox* best = nullptr;
    long best_area = 0;
    for (int i = 0; i < ring.shape; ++i) {
        const ShapeBox& box = shape_boxes[i];
        if (box.drawable != ring.drawable) continue;
        const long w = std::min(ring.x + ring.width, box.x1) - std::max(ring.x, box.x0);
        const long h = std::min(ring.y + ring.height, box.y1) - std::max(ring.y, box.y0);
        if (w > 0 && h > 0 && w * h > best_area) {
            best = &box;
            best_area = w * h;
        }
    }
    return best;
}

void clear(Display* display, Window window, int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) return;
    XClearArea(display, window, x0, y0, static_cast<unsigned>(x1 - x0),
               static_cast<unsigned>(y1 - y0), False);
}

}  // namespace

void clear_shape_rings(Display* display, Window window) {
    for (int i = 0; i < ring_count; ++i) {
        const ShapeRing& r = shape_rings[i];
        if (r.drawable != window) continue;
        const int x1 = r.x + r.width, y1 = r.y + r.height;
        const ShapeBox* box = earlier_box(r);
        if (box == nullptr) {
            clear(display, window, r.x, r.y, x1, y1);
            continue;
        }
        // The ring less that box: the bands above and below it, and the
        // strips beside it between them.
        const int top = std::max(r.y, box->y0), bottom = std::min(y1, box->y1);
        clear(display, window, r.x, r.y, x1, top);
        clear(display, window, r.x, bottom, x1, y1);
        clear(display, window, r.x, top, std::max(r.x, box->x0), bottom);
        clear(display, window, std::min(x1, box->x1), top, x1, bottom);
    }
    // Only a window's repaint clears; what other drawables left is
    // forgotten with it.
    ring_count = 0;
    shape_count = 0;
}

void note_opaque_fill(Drawable drawable, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    if (shape_count == max_shape_rings) {
        ring_count = 0;
        shape_count = 0;
    }
    shape_boxes[shape_count++] = ShapeBox{drawable, x, y, x + width, y + height};
}

int shape_ring_count() { return ring_count; }
