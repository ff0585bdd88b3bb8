// SPDX-License-Identifier: MIT
#include "toolkit/render/draw_list.h"

#include <algorithm>
#include <cstring>

namespace {

// A multiply-and-fold hash over the fields that decide the pixels, a
// word at a time: every op of every repaint is hashed.
struct Hash {
    // The seed is not zero because zero would stay zero through number(0), and leading zero words
    // would then leave no trace.
    std::uint64_t value = 0x9E3779B97F4A7C15ull;
    void number(std::uint64_t v) {
        value = (value ^ v) * 0xBF58476D1CE4E5B9ull;
        // The multiply carries differences only upwards; the fold brings the high bits back down
        // for the next word to mix.
        value ^= value >> 31;
    }
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (; size >= 8; p += 8, size -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            number(word);
        }
        // The tail starts from the count of leftover bytes, 0 to 7, so leading zero bytes still
        // count: the byte 61 gives 0x161, the bytes 00 61 give 0x20061. Seven bytes and the count
        // just fill the 64 bits.
        std::uint64_t tail = size;
        for (std::size_t i = 0; i < size; ++i) tail = tail << 8 | p[i];
        number(tail);
    }
};

void hash_rect(Hash& h, const Rect& r) {
    // Cast to 32 bits unsigned before widening: a negative x0 would otherwise extend its sign over
    // the half that holds y0.
    h.number(static_cast<std::uint32_t>(r.x0) | std::uint64_t(static_cast<std::uint32_t>(r.y0)) << 32);
    h.number(static_cast<std::uint32_t>(r.x1) | std::uint64_t(static_cast<std::uint32_t>(r.y1)) << 32);
}

void hash_shape(Hash& h, const ShapeParams& p) {
    // Fields are copied into plain arrays and not hashed as a struct, so padding bytes cannot make
    // equal shapes hash differently.
    const int ints[] = {p.width, p.height, p.radius, p.border_width, p.shadow_offset, p.shadow_blur};
    h.bytes(ints, sizeof ints);
    h.bytes(&p.shadow_opacity, sizeof p.shadow_opacity);
    for (const Rgb& c : {p.top_color, p.bottom_color, p.border_color, p.backdrop}) {
        const int rgb[] = {c.red, c.green, c.blue};
        h.bytes(rgb, sizeof rgb);
    }
}

// Reads the arenas through op.offset, so the payload must be stored first. The offset itself is
// left out, since the same label may lie elsewhere in the other list. The box and the font pointer
// are left out as well; same_draw_op compares those itself.
std::uint64_t op_hash(const DrawList& list, const DrawOp& op) {
    Hash h;
    h.number(static_cast<std::uint64_t>(op.kind) | static_cast<std::uint64_t>(op.note_kind) << 8 |
             static_cast<std::uint64_t>(op.clipped) << 16);
    h.number(op.pen.foreground);
    h.number(static_cast<std::uint32_t>(op.pen.line_width) |
             std::uint64_t(static_cast<std::uint32_t>(op.pen.line_style)) << 32);
    h.number(op.pen.font);
    h.bytes(op.geometry, sizeof op.geometry);
    if (op.clipped) hash_rect(h, op.clip);
    hash_rect(h, op.note);
    h.number(static_cast<std::uint32_t>(op.inward));
    switch (op.kind) {
        case DrawKind::text: h.bytes(list.bytes.data() + op.offset, op.length); break;
        case DrawKind::polyline:
            h.bytes(list.points.data() + op.offset, op.length * sizeof(DrawPoint));
            break;
        case DrawKind::shape: hash_shape(h, list.shapes[op.offset]); break;
        default: break;
    }
    return h.value;
}

// What an operation keeps of the pen: a fill only its foreground, text
// its foreground and font, lines all but the font. Pen fields it does
// not use would only make equal drawing compare unequal.
DrawPen used_pen(DrawKind kind, const DrawPen& pen) {
    switch (kind) {
        case DrawKind::fill:
        case DrawKind::fill_arc: return DrawPen{pen.foreground, 0, 0, 0};
        case DrawKind::text: return DrawPen{pen.foreground, 0, 0, pen.font};
        case DrawKind::rectangle:
        case DrawKind::segment:
        case DrawKind::polyline:
        case DrawKind::arc:
        case DrawKind::note: return DrawPen{pen.foreground, pen.line_width, pen.line_style, 0};
        // A clear and a shape take nothing from the pen, so a colour set before them makes no
        // difference to the comparison.
        default: return DrawPen{};
    }
}

}  // namespace

void start_draw_list(DrawList& list, const DrawPen& pen) {
    // The ops and their arenas are emptied together, because an op's offset means something only
    // in the arenas it was recorded with.
    list.ops.clear();
    list.bytes.clear();
    list.points.clear();
    list.shapes.clear();
    list.pen = pen;
    list.clipped = false;
    list.clip = Rect{};
}

const DrawOp& append_draw_op(DrawList& list, DrawOp op, std::string_view bytes,
                             const DrawPoint* points, std::size_t point_count,
                             const ShapeParams* shape) {
    // Pen and clip come from the list, whatever the caller left in `op`.
    op.pen = used_pen(op.kind, list.pen);
    op.clipped = list.clipped;
    op.clip = list.clipped ? list.clip : Rect{};
    if (op.clipped) op.box = intersect(op.box, op.clip);
    // An op clipped away altogether stays in the list with the default box, so leftover
    // coordinates of an empty intersection do not count as a difference.
    if (op.box.empty()) op.box = Rect{};
    if (op.kind == DrawKind::text) {
        // Taken before the insert, the arena's size is where the payload starts: with 5 bytes
        // stored, "abc" gets offset 5 and length 3. Offsets stay good when the arena moves as it
        // grows; pointers would not.
        op.offset = static_cast<std::uint32_t>(list.bytes.size());
        op.length = static_cast<std::uint32_t>(bytes.size());
        list.bytes.insert(list.bytes.end(), bytes.begin(), bytes.end());
    } else if (op.kind == DrawKind::polyline) {
        op.offset = static_cast<std::uint32_t>(list.points.size());
        op.length = static_cast<std::uint32_t>(point_count);
        list.points.insert(list.points.end(), points, points + point_count);
    } else if (op.kind == DrawKind::shape && shape != nullptr) {
        op.offset = static_cast<std::uint32_t>(list.shapes.size());
        op.length = 1;
        list.shapes.push_back(*shape);
    }
    // Hashed last, once pen, clip and payload are in place; a field changed after this would leave
    // the hash stale.
    op.hash = op_hash(list, op);
    list.ops.push_back(op);
    // The reference holds only until the next append, which may move the ops.
    return list.ops.back();
}

bool same_draw_op(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y) {
    // The hash turns away most unequal pairs at once. Equal hashes prove nothing, so every field
    // is still compared.
    if (x.hash != y.hash || x.kind != y.kind || x.note_kind != y.note_kind ||
        x.clipped != y.clipped || !(x.pen == y.pen) || x.note != y.note || x.inward != y.inward ||
        x.length != y.length || x.box != y.box)
        return false;
    if (x.clipped && x.clip != y.clip) return false;
    if (!std::equal(std::begin(x.geometry), std::end(x.geometry), std::begin(y.geometry)))
        return false;
    switch (x.kind) {
        case DrawKind::text:
            // The lengths were found equal above, so one length bounds both reads.
            return x.font == y.font &&
                   std::memcmp(a.bytes.data() + x.offset, b.bytes.data() + y.offset, x.length) == 0;
        case DrawKind::polyline:
            return std::equal(a.points.begin() + x.offset, a.points.begin() + x.offset + x.length,
                              b.points.begin() + y.offset);
        case DrawKind::shape: return x.length == 0 || a.shapes[x.offset] == b.shapes[y.offset];
        default: return true;
    }
}

void add_damage(Rect* boxes, int& count, int capacity, const Rect& box) {
    if (box.empty()) return;
    for (int i = 0; i < count; ++i) {
        if (boxes[i].contains(box)) return;
    }
    if (count < capacity) {
        boxes[count++] = box;
        return;
    }
    int best = 0;
    long least = -1;
    for (int i = 0; i < count; ++i) {
        // Full: the box joins the one whose area grows least. With (0,0,10,10) and (100,0,110,10)
        // held, (12,0,20,10) would add 100 to the first and 880 to the second, so the first takes
        // it. On a tie the earlier box wins.
        const long growth = united(boxes[i], box).area() - boxes[i].area();
        if (least < 0 || growth < least) best = i, least = growth;
    }
    boxes[best] = united(boxes[best], box);
}

namespace {

// Merges the boxes into at most `capacity`: each time the pair whose
// union covers least that neither covers.
int merge_boxes(std::vector<Rect>& boxes, Rect* out, int capacity) {
    auto waste = [](const Rect& a, const Rect& b) {
        // The area of the union that lies in neither box; the overlap is added back because it was
        // subtracted twice. Two 10 by 1 lines, one right below the other, give 20 - 10 - 10 + 0 =
        // 0.
        return united(a, b).area() - a.area() - b.area() + intersect(a, b).area();
    };
    // Two boxes whose union covers nothing that neither does (a thin line
    // moved by a pixel) are one box: fewer rectangles to clip to and copy.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            if (waste(boxes[i], boxes[j]) > 0) continue;
            boxes[i] = united(boxes[i], boxes[j]);
            // The last box fills the gap, so the order of the boxes is not kept.
            boxes[j] = boxes.back();
            boxes.pop_back();
            j = i;  // the grown box may now take in others
        }
    }
    // Every round looks at all pairs and removes one box, which is affordable because the caller
    // passes 48 boxes at most.
    while (boxes.size() > static_cast<std::size_t>(std::max(capacity, 1))) {
        std::size_t bi = 0, bj = 1;
        long least = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const long w = waste(boxes[i], boxes[j]);
                if (least < 0 || w < least) bi = i, bj = j, least = w;
            }
        }
        boxes[bi] = united(boxes[bi], boxes[bj]);
        boxes[bj] = boxes.back();
        boxes.pop_back();
    }
    int count = 0;
    // The boxes fit by now, so add_damage copies them as they are and drops those inside one
    // already written.
    for (const Rect& r : boxes) add_damage(out, count, capacity, r);
    return count;
}

}  // namespace

int diff_draw_lists(const DrawList& shown, const DrawList& next, const Rect& within, Rect* damage,
                    int capacity, int look_ahead) {
    // Gathered first, a few dozen at most once the nearest have been
    // taken together, then merged by least waste.
    static thread_local std::vector<Rect> boxes;
    // Past this many boxes add_damage joins them as they come, which bounds the pair searches in
    // merge_boxes however much has changed.
    constexpr int gathered = 48;
    Rect near[gathered];
    int count = 0;
    auto add = [&](const DrawOp& op) {
        // Clipped first, so an op outside `within` adds nothing, though it still takes part in the
        // matching.
        add_damage(near, count, gathered, intersect(op.box, within));
    };
    const std::size_t n = shown.ops.size(), m = next.ops.size();
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        const DrawOp& a = shown.ops[i];
        const DrawOp& b = next.ops[j];
        if (same_draw_op(shown, a, next, b)) {
            ++i, ++j;
            continue;
        }
        // The nearest op ahead on either side that matches the other's:
        // what lies before it was taken out (shown) or put in (next).
        const std::size_t reach = static_cast<std::size_t>(std::max(look_ahead, 0));
        std::size_t in_next = 0, in_shown = 0;
        // Both sides are tried at each distance, so the nearest match wins, and at the same
        // distance the one in `next`. At most one of the two counts ends up above zero.
        for (std::size_t k = 1; k <= reach && (j + k < m || i + k < n); ++k) {
            if (j + k < m && same_draw_op(shown, a, next, next.ops[j + k])) {
                in_next = k;
                break;
            }
            if (i + k < n && same_draw_op(shown, shown.ops[i + k], next, b)) {
                in_shown = k;
                break;
            }
        }
        // With A B C shown and A X B C next, B meets X and is found one ahead in `next`: only X's
        // box is added, and the walk goes on with B against B.
        if (in_next > 0) {
            for (std::size_t k = 0; k < in_next; ++k) add(next.ops[j + k]);
            j += in_next;
        } else if (in_shown > 0) {
            for (std::size_t k = 0; k < in_shown; ++k) add(shown.ops[i + k]);
            i += in_shown;
        } else {
            // No match within reach: one op took the other's place. The old box must be redrawn to
            // remove it and the new one to show it.
            add(a);
            add(b);
            ++i, ++j;
        }
    }
    // At most one of these loops runs: what is left of the longer list has no partner.
    for (; i < n; ++i) add(shown.ops[i]);
    for (; j < m; ++j) add(next.ops[j]);
    boxes.assign(near, near + count);
    count = merge_boxes(boxes, damage, capacity);
    // Boxes merged late may now hold earlier ones.
    for (int k = 0; k < count;) {
        bool inside = false;
        for (int l = 0; l < count && !inside; ++l) inside = l != k && damage[l].contains(damage[k]);
        if (inside) {
            // The last box moves into this place and is tested next, so `k` stays. Of two equal
            // boxes one survives, as the count has dropped before the other is tested.
            damage[k] = damage[--count];
        } else {
            ++k;
        }
    }
    // Zero means that nothing differs inside `within`; present_drawing then skips the replay.
    return count;
}
