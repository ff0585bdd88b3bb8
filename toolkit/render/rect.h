// SPDX-License-Identifier: MIT
// The toolkit's one rectangle: edges x0 <= x < x1, y0 <= y < y1, as every
// widget keeps them (right = left + width, bottom = top + height).
#pragma once

#include <algorithm>

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    static constexpr Rect sized(int x, int y, int width, int height) {
        return Rect{x, y, x + width, y + height};
    }

    constexpr int width() const { return x1 - x0; }
    constexpr int height() const { return y1 - y0; }
    // No pixel: a rectangle inverted in either direction is empty too.
    constexpr bool empty() const { return x1 <= x0 || y1 <= y0; }
    constexpr long area() const { return empty() ? 0 : long(x1 - x0) * long(y1 - y0); }
    constexpr bool contains(int x, int y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
    constexpr bool contains(const Rect& r) const {
        return r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1;
    }
    constexpr Rect moved(int dx, int dy) const { return Rect{x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Clipping is one intersect and then one empty test: the result may be
// inverted, and only empty() may be asked of it before drawing.
constexpr Rect intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                std::min(a.y1, b.y1)};
}

// The smallest rectangle holding both (edges only: an empty one counts
// with its edges too, which lets a union start from {INT_MAX, ..., INT_MIN}).
constexpr Rect united(const Rect& a, const Rect& b) {
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                std::max(a.y1, b.y1)};
}

// The smallest rectangle holding the pixels of both: an empty one adds
// nothing.
constexpr Rect covering(const Rect& a, const Rect& b) {
    return a.empty() ? b : b.empty() ? a : united(a, b);
}

// The rectangle grown by `by` on every side.
constexpr Rect widened(const Rect& r, int by) {
    return Rect{r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
}
