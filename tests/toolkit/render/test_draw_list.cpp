// SPDX-License-Identifier: MIT
// The drawing list's comparison, without X: where two lists differ, and
// that outside those boxes they leave every pixel alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "toolkit/render/draw_list.h"

namespace {

DrawOp fill_op(const Rect& r) {
    DrawOp op;
    op.kind = DrawKind::fill;
    op.geometry[0] = r.x0, op.geometry[1] = r.y0, op.geometry[2] = r.x1, op.geometry[3] = r.y1;
    op.box = r;
    return op;
}

void add_fill(DrawList& list, const Rect& r, unsigned long pixel) {
    list.pen.foreground = pixel;
    append_draw_op(list, fill_op(r));
}

void add_text(DrawList& list, int x, std::string_view text) {
    DrawOp op;
    op.kind = DrawKind::text;
    op.geometry[0] = x, op.geometry[1] = 20;
    op.box = Rect{x, 10, x + 6 * int(text.size()), 22};
    append_draw_op(list, op, text);
}

std::vector<Rect> diff(const DrawList& a, const DrawList& b, int capacity = 16) {
    Rect boxes[16];
    const int n = diff_draw_lists(a, b, Rect{0, 0, 1000, 1000}, boxes, capacity);
    return std::vector<Rect>(boxes, boxes + n);
}

// The lists' fills painted on a grid, each op its pixel over what lies
// below (the last one wins): how ordered drawing leaves a window.
constexpr int side = 48;
std::vector<unsigned long> paint(const DrawList& list) {
    std::vector<unsigned long> grid(side * side, 0);
    for (const DrawOp& op : list.ops) {
        const Rect r = intersect(op.box, Rect{0, 0, side, side});
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) grid[std::size_t(y * side + x)] = op.pen.foreground;
    }
    return grid;
}

TEST(DrawList, EqualListsDifferNowhere) {
    DrawList a, b;
    for (DrawList* l : {&a, &b}) {
        start_draw_list(*l, DrawPen{});
        add_fill(*l, Rect{0, 0, 100, 100}, 1);
        add_text(*l, 10, "ravelmon");
        add_fill(*l, Rect{5, 5, 20, 20}, 2);
    }
    EXPECT_TRUE(diff(a, b).empty());
}

// A changed op, one put in and one taken out: only their boxes, the ops
// after them matched again.
TEST(DrawList, OnlyTheOpsThatChangedCameOrWentAreDamaged) {
    DrawList a, b;
    start_draw_list(a, DrawPen{});
    start_draw_list(b, DrawPen{});
    add_fill(a, Rect{0, 0, 100, 100}, 1);
    add_fill(b, Rect{0, 0, 100, 100}, 1);
    add_text(a, 10, "15 caches");
    add_text(b, 10, "16 caches");  // same place, other bytes
    add_fill(a, Rect{200, 0, 210, 10}, 3);  // taken out
    add_fill(a, Rect{300, 0, 310, 10}, 4);
    add_fill(b, Rect{300, 0, 310, 10}, 4);
    add_fill(b, Rect{400, 400, 405, 405}, 5);  // put in
    for (int i = 0; i < 5; ++i) {
        add_fill(a, Rect{500 + i, 0, 501 + i, 1}, 6);
        add_fill(b, Rect{500 + i, 0, 501 + i, 1}, 6);
    }
    const std::vector<Rect> boxes = diff(a, b);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], (Rect{10, 10, 64, 22}));
    EXPECT_EQ(boxes[1], (Rect{200, 0, 210, 10}));
    EXPECT_EQ(boxes[2], (Rect{400, 400, 405, 405}));
}

// A line moved by a pixel damages its old and its new place; the two
// overlap so that their union covers nothing more, and are one box. Two
// boxes whose union would cover more stay apart.
TEST(DrawList, BoxesWhoseUnionCoversNothingMoreAreOne) {
    DrawList a, b;
    start_draw_list(a, DrawPen{});
    start_draw_list(b, DrawPen{});
    add_fill(a, Rect{76, 181, 933, 186}, 7);
    add_fill(b, Rect{76, 182, 933, 187}, 7);
    add_fill(a, Rect{894, 106, 899, 265}, 8);
    add_fill(b, Rect{902, 106, 907, 265}, 8);
    std::vector<Rect> boxes = diff(a, b);
    std::sort(boxes.begin(), boxes.end(), [](const Rect& l, const Rect& r) { return l.x0 < r.x0; });
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], (Rect{76, 181, 933, 187}));
    EXPECT_EQ(boxes[1], (Rect{894, 106, 899, 265}));
    EXPECT_EQ(boxes[2], (Rect{902, 106, 907, 265}));
}

// However the second list came from the first (ops changed, put in,
// taken out, swapped), every pixel outside the boxes is painted alike by
// both; the boxes never exceed the capacity, and a list compared with
// itself is never damaged.
TEST(DrawList, OutsideTheBoxesBothListsPaintTheSamePixels) {
    std::mt19937 random(27);
    auto any = [&](int n) { return int(random() % unsigned(n)); };
    auto some_rect = [&] {
        const int x = any(side), y = any(side);
        return Rect{x, y, x + 1 + any(12), y + 1 + any(12)};
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::pair<Rect, unsigned long>> ops;
        const int count = 1 + any(120);
        for (int i = 0; i < count; ++i) ops.push_back({some_rect(), 1ul + unsigned(any(4))});
        DrawList a, b;
        start_draw_list(a, DrawPen{});
        for (const auto& [r, p] : ops) add_fill(a, r, p);
        const int edits = any(6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = std::size_t(any(int(ops.size()) + 1));
            switch (any(4)) {
                case 0:
                    if (at < ops.size()) ops[at].second = 1ul + unsigned(any(4));
                    break;
                case 1: ops.insert(ops.begin() + long(at), {some_rect(), 9}); break;
                case 2:
                    if (at < ops.size()) ops.erase(ops.begin() + long(at));
                    break;
                default:
                    if (at + 1 < ops.size()) std::swap(ops[at], ops[at + 1]);
                    break;
            }
        }
        start_draw_list(b, DrawPen{});
        for (const auto& [r, p] : ops) add_fill(b, r, p);
        const int capacity = 1 + any(16);
        const std::vector<Rect> boxes = diff(a, b, capacity);
        ASSERT_LE(int(boxes.size()), capacity);
        EXPECT_TRUE(diff(b, b).empty());
        const std::vector<unsigned long> pa = paint(a), pb = paint(b);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                bool damaged = false;
                for (const Rect& r : boxes) damaged = damaged || r.contains(x, y);
                if (damaged) continue;
                ASSERT_EQ(pa[std::size_t(y * side + x)], pb[std::size_t(y * side + x)])
                    << "at " << x << "," << y;
            }
        }
    }
}

// The clip is part of what an op draws: the same fill clipped otherwise
// differs, and its box is clipped.
TEST(DrawList, TheClipIsPartOfTheOp) {
    DrawList a, b;
    start_draw_list(a, DrawPen{});
    start_draw_list(b, DrawPen{});
    a.clipped = true;
    a.clip = Rect{0, 0, 50, 50};
    b.clipped = true;
    b.clip = Rect{0, 0, 40, 50};
    EXPECT_EQ(append_draw_op(a, fill_op(Rect{0, 0, 100, 100})).box, (Rect{0, 0, 50, 50}));
    append_draw_op(b, fill_op(Rect{0, 0, 100, 100}));
    const std::vector<Rect> boxes = diff(a, b);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (Rect{0, 0, 50, 50}));
}

}  // namespace
