// SPDX-License-Identifier: MIT
// The drawing calls, recorded or drawn at once, and the replay of a list.
#include "toolkit/render/draw_ops.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

DrawList* recording(const DrawTarget& t) { return t.state().record_into; }

// What an operation carries besides itself, drawn at once.
struct OpData {
    std::string_view bytes;
    const DrawPoint* points = nullptr;
    const ShapeParams* shape = nullptr;
};

unsigned size_of(int value) { return static_cast<unsigned>(std::max(value, 0)); }

std::vector<XPoint>& point_buffer() {
    static std::vector<XPoint> points;
    return points;
}

// Sets on the GC the pen the operation was recorded with, as far as it
// uses one. Xlib keeps the GC's values and sends only what changed, with
// the next request that draws.
void set_pen(Display* display, GC gc, const DrawOp& op, bool sends) {
    switch (op.kind) {
        case DrawKind::fill:
        case DrawKind::fill_arc: XSetForeground(display, gc, op.pen.foreground); break;
        case DrawKind::text:
            if (sends && op.pen.font != 0) XSetFont(display, gc, op.pen.font);
            XSetForeground(display, gc, op.pen.foreground);
            break;
        case DrawKind::rectangle:
        case DrawKind::segment:
        case DrawKind::polyline:
        case DrawKind::arc:
        case DrawKind::note:
            use_pen(display, gc, Pen{op.pen.foreground, op.pen.line_width, op.pen.line_style});
            break;
        default: break;
    }
}

// Draws one operation (its pen and clip set) and tells the layers of it.
// In a limited repaint what reaches none of its boxes is not sent.
void run_op(const DrawTarget& t, const DrawOp& op, const OpData& data) {
    ShapeState& state = t.state();
    Display* d = t.display;
    const int* g = op.geometry;
    const bool send = !op.box.empty() && repaint_reaches(state, t.drawable, op.box);
    switch (op.kind) {
        case DrawKind::clear:
            clear_window_area(state, d, static_cast<Window>(t.drawable), Rect{g[0], g[1], g[2], g[3]});
            break;
        case DrawKind::fill: {
            const Rect area{g[0], g[1], g[2], g[3]};
            if (send)
                XFillRectangle(d, t.drawable, t.gc, area.x0, area.y0, size_of(area.width()),
                               size_of(area.height()));
            if (op.note_kind == DrawNote::solid)
                note_solid_fill(state, t.drawable, t.gc, area, op.pen.foreground);
            else if (op.note_kind == DrawNote::unknown)
                note_drawn(state, t.drawable, area);
            break;
        }
        case DrawKind::rectangle:
            if (op.note_kind == DrawNote::outline)
                note_outline(state, d, t.drawable, t.gc, op.note, op.inward);
            if (send) XDrawRectangle(d, t.drawable, t.gc, g[0], g[1], size_of(g[2]), size_of(g[3]));
            break;
        case DrawKind::segment:
            if (send) XDrawLine(d, t.drawable, t.gc, g[0], g[1], g[2], g[3]);
            if (op.note_kind == DrawNote::lines) note_lines(state, d, t.drawable, t.gc, op.note);
            break;
        case DrawKind::polyline: {
            if (!send) break;
            std::vector<XPoint>& points = point_buffer();
            points.clear();
            for (std::uint32_t i = 0; i < op.length; ++i)
                points.push_back(XPoint{static_cast<short>(data.points[i].x),
                                        static_cast<short>(data.points[i].y)});
            XDrawLines(d, t.drawable, t.gc, points.data(), static_cast<int>(points.size()),
                       CoordModeOrigin);
            break;
        }
        case DrawKind::arc:
        case DrawKind::fill_arc:
            if (!send) break;
            if (op.kind == DrawKind::arc)
                XDrawArc(d, t.drawable, t.gc, g[0], g[1], size_of(g[2]), size_of(g[3]), g[4], g[5]);
            else
                XFillArc(d, t.drawable, t.gc, g[0], g[1], size_of(g[2]), size_of(g[3]), g[4], g[5]);
            break;
        case DrawKind::text:
            if (send)
                XDrawString(d, t.drawable, t.gc, g[0], g[1], data.bytes.data(),
                            static_cast<int>(data.bytes.size()));
            note_text(state, d, t.drawable, t.gc, static_cast<const XFontStruct*>(op.font), g[0],
                      g[1], data.bytes);
            break;
        case DrawKind::shape:
            if (data.shape != nullptr) paint_shape(t, Rect{g[0], g[1], g[2], g[3]}, *data.shape);
            break;
        case DrawKind::note:
            if (op.note_kind == DrawNote::unknown) note_drawn(state, t.drawable, op.note);
            if (op.note_kind == DrawNote::outline)
                note_outline(state, d, t.drawable, t.gc, op.note, op.inward);
            break;
    }
}

// Records the operation, or draws it at once with the GC as it is.
void put_op(const DrawTarget& t, DrawOp op, const OpData& data = {}, std::size_t points = 0) {
    if (DrawList* list = recording(t)) {
        append_draw_op(*list, op, data.bytes, data.points, points, data.shape);
        return;
    }
    op.length = static_cast<std::uint32_t>(op.kind == DrawKind::text ? data.bytes.size() : points);
    run_op(t, op, data);
}

// How far past its points a line of this pen may reach: half its width
// for its caps, and for a polyline the point of a mitred join, which X
// draws for turns down to about 11 degrees (5.2 widths past the point).
int line_reach(const DrawPen& pen, bool joins) {
    const int width = std::max(pen.line_width, 1);
    return joins ? width * 6 + 2 : width + 1;
}

Rect points_box(const DrawPoint* points, int count) {
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = 0; i < count; ++i)
        box = united(box, Rect{points[i].x, points[i].y, points[i].x + 1, points[i].y + 1});
    return box;
}

// The ink of a string relative to its origin (x, baseline), from the
// font's metrics: no round trip. Every repaint records the same labels
// again, so the last few answers are kept, each with its text, and a
// string met before costs a hash and a compare rather than a walk of the
// font's per-character metrics. A font is known by its address and its
// server id together: a font freed and another loaded in its place gets
// a new id.
Rect text_ink(const XFontStruct* font, std::string_view text) {
    struct Memo {
        const XFontStruct* font = nullptr;
        Font fid = 0;
        std::uint8_t length = 0;
        char bytes[47] = {};
        Rect ink;
    };
    constexpr std::size_t slots = 256;
    static thread_local Memo memo[slots];
    auto measure = [&] {
        int direction = 0, ascent = 0, descent = 0;
        XCharStruct extent{};
        XTextExtents(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()),
                     &direction, &ascent, &descent, &extent);
        return Rect{extent.lbearing, -extent.ascent, extent.rbearing, extent.descent};
    };
    if (text.size() > sizeof Memo::bytes) return measure();
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(font) * 0x9E3779B97F4A7C15ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    Memo& m = memo[(h ^ h >> 29) % slots];
    if (m.font == font && m.fid == font->fid && m.length == text.size() &&
        std::memcmp(m.bytes, text.data(), text.size()) == 0)
        return m.ink;
    m.font = font;
    m.fid = font->fid;
    m.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(m.bytes, text.data(), text.size());
    m.ink = measure();
    return m.ink;
}

}  // namespace

DrawPen gc_pen(Display* display, GC gc) {
    XGCValues v;
    XGetGCValues(display, gc, GCForeground | GCLineWidth | GCLineStyle | GCFont, &v);
    // An unset font reads as an id that no font has (~0).
    const unsigned long font = v.font == ~0ul ? 0 : v.font;
    return DrawPen{v.foreground, v.line_width, v.line_style, font};
}

namespace {

DrawPen pen_of(const DrawTarget& t) {
    if (const DrawList* list = recording(t)) return list->pen;
    return gc_pen(t.display, t.gc);
}

}  // namespace

void draw_pen(const DrawTarget& t, const Pen& pen) {
    if (DrawList* list = recording(t)) {
        list->pen.foreground = pen.foreground;
        list->pen.line_width = pen.line_width;
        list->pen.line_style = pen.line_style;
        if (pen.font != 0) list->pen.font = pen.font;
        return;
    }
    use_pen(t, pen);
}

void draw_foreground(const DrawTarget& t, unsigned long pixel) {
    if (DrawList* list = recording(t)) {
        list->pen.foreground = pixel;
        return;
    }
    XSetForeground(t.display, t.gc, pixel);
}

void draw_font(const DrawTarget& t, Font font) {
    if (DrawList* list = recording(t)) {
        list->pen.font = font;
        return;
    }
    XSetFont(t.display, t.gc, font);
}

void draw_clip(const DrawTarget& t, const Rect* box) {
    if (DrawList* list = recording(t)) {
        list->clipped = box != nullptr;
        list->clip = box != nullptr ? *box : Rect{};
        return;
    }
    set_drawing_clip(t.state(), t.display, t.gc, box);
}

void draw_clear(const DrawTarget& t, const Rect& area) {
    if (area.empty()) return;
    DrawOp op;
    op.kind = DrawKind::clear;
    op.geometry[0] = area.x0, op.geometry[1] = area.y0, op.geometry[2] = area.x1,
    op.geometry[3] = area.y1;
    op.box = area;
    // A clear is not clipped by the GC: it takes no clip.
    if (DrawList* list = recording(t)) {
        const bool clipped = list->clipped;
        list->clipped = false;
        append_draw_op(*list, op);
        list->clipped = clipped;
        return;
    }
    run_op(t, op, {});
}

void draw_fill(const DrawTarget& t, const Rect& area, DrawNote note) {
    if (area.empty()) return;
    DrawOp op;
    op.kind = DrawKind::fill;
    op.note_kind = note;
    op.geometry[0] = area.x0, op.geometry[1] = area.y0, op.geometry[2] = area.x1,
    op.geometry[3] = area.y1;
    op.box = area;
    if (!recording(t)) {
        XGCValues v;
        XGetGCValues(t.display, t.gc, GCForeground, &v);
        op.pen.foreground = v.foreground;
    }
    put_op(t, op);
}

void draw_rectangle(const DrawTarget& t, int x, int y, int width, int height, const Rect& note,
                    int inward) {
    DrawOp op;
    op.kind = DrawKind::rectangle;
    op.note_kind = note.empty() ? DrawNote::none : DrawNote::outline;
    op.note = note;
    op.inward = inward;
    op.geometry[0] = x, op.geometry[1] = y, op.geometry[2] = std::max(width, 0),
    op.geometry[3] = std::max(height, 0);
    const int reach = line_reach(pen_of(t), false);
    op.box = Rect{x - reach, y - reach, x + op.geometry[2] + 1 + reach,
                  y + op.geometry[3] + 1 + reach};
    put_op(t, op);
}

void draw_segment(const DrawTarget& t, int x0, int y0, int x1, int y1, const Rect& note) {
    DrawOp op;
    op.kind = DrawKind::segment;
    op.note_kind = note.empty() ? DrawNote::none : DrawNote::lines;
    op.note = note;
    op.geometry[0] = x0, op.geometry[1] = y0, op.geometry[2] = x1, op.geometry[3] = y1;
    const DrawPoint ends[2] = {{x0, y0}, {x1, y1}};
    op.box = widened(points_box(ends, 2), line_reach(pen_of(t), false));
    put_op(t, op);
}

void draw_polyline(const DrawTarget& t, const DrawPoint* points, int count) {
    if (count < 2) return;
    DrawOp op;
    op.kind = DrawKind::polyline;
    op.box = widened(points_box(points, count), line_reach(pen_of(t), count > 2));
    OpData data;
    data.points = points;
    put_op(t, op, data, static_cast<std::size_t>(count));
}

void draw_arc(const DrawTarget& t, int x, int y, int width, int height, int angle, int extent,
              bool filled) {
    DrawOp op;
    op.kind = filled ? DrawKind::fill_arc : DrawKind::arc;
    const int w = std::max(width, 0), h = std::max(height, 0);
    op.geometry[0] = x, op.geometry[1] = y, op.geometry[2] = w, op.geometry[3] = h;
    op.geometry[4] = angle, op.geometry[5] = extent;
    const int reach = filled ? 0 : line_reach(pen_of(t), false);
    op.box = Rect{x - reach, y - reach, x + w + 1 + reach, y + h + 1 + reach};
    put_op(t, op);
}

void draw_string(const DrawTarget& t, const XFontStruct* font, int x, int baseline,
                 std::string_view text) {
    if (font == nullptr || text.empty()) return;
    draw_font(t, font->fid);
    DrawOp op;
    op.kind = DrawKind::text;
    op.font = font;
    op.geometry[0] = x, op.geometry[1] = baseline;
    const Rect ink = text_ink(font, text);
    op.box = Rect{x + ink.x0, baseline + ink.y0, x + ink.x1, baseline + ink.y1};
    OpData data;
    data.bytes = text;
    put_op(t, op, data);
}

void draw_unknown(const DrawTarget& t, const Rect& area) {
    DrawOp op;
    op.kind = DrawKind::note;
    op.note_kind = DrawNote::unknown;
    op.note = area;
    put_op(t, op);
}

void draw_outline_note(const DrawTarget& t, const Rect& note, int inward) {
    DrawOp op;
    op.kind = DrawKind::note;
    op.note_kind = DrawNote::outline;
    op.note = note;
    op.inward = inward;
    put_op(t, op);
}

namespace {

// In a repaint limited to some boxes, the ops that can change what is
// sent: those whose box meets a box, or meets a shape that is needed (a
// shape blends over whatever lies below it in its box, so what lies there
// must be drawn, as far as the layers go). Walked from the last op back;
// the others need not even be told to the layers.
const std::vector<char>& needed_ops(const ShapeState& state, const DrawList& list) {
    static std::vector<char> needed;
    static std::vector<Rect> reach;
    needed.assign(list.ops.size(), 0);
    reach.assign(state.damage.areas, state.damage.areas + state.damage.count);
    for (std::size_t i = list.ops.size(); i-- > 0;) {
        const DrawOp& op = list.ops[i];
        if (op.kind == DrawKind::clear || op.kind == DrawKind::note) {
            needed[i] = 1;  // the clear keeps to the boxes itself; a note costs nothing
            continue;
        }
        if (op.box.empty()) continue;
        bool meets = false;
        for (const Rect& r : reach) {
            if (!intersect(op.box, r).empty()) {
                meets = true;
                break;
            }
        }
        if (!meets) continue;
        needed[i] = 1;
        if (op.kind == DrawKind::shape) reach.push_back(op.box);
    }
    return needed;
}

// Takes `cover` out of the `count` rectangles in `out`, each becoming at
// most four. False when they would not fit in `capacity`: those done so
// far are done, and the rest still cover what they covered.
bool subtract(const Rect& cover, Rect* out, int& count, int capacity) {
    const int n = count;
    for (int i = 0; i < n; ++i) {
        const Rect p = out[i];
        const Rect c = intersect(p, cover);
        if (c.empty()) continue;
        Rect rest[4];
        int k = 0;
        if (c.y0 > p.y0) rest[k++] = Rect{p.x0, p.y0, p.x1, c.y0};
        if (c.y1 < p.y1) rest[k++] = Rect{p.x0, c.y1, p.x1, p.y1};
        if (c.x0 > p.x0) rest[k++] = Rect{p.x0, c.y0, c.x0, c.y1};
        if (c.x1 < p.x1) rest[k++] = Rect{c.x1, c.y0, p.x1, c.y1};
        if (count - 1 + k > capacity) return false;
        out[i] = Rect{};
        for (int j = 0; j < k; ++j) out[count++] = rest[j];
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (!out[i].empty()) out[kept++] = out[i];
    }
    count = kept;
    return true;
}

// What the clear at `index` must send: its area but what the largest
// opaque fills after it cover (a whole repaint clears the drawing area
// first, and the list's and the plot's backgrounds fill most of it again
// at once). A fill replaces every pixel of its box whatever lay there, so
// the pixels are the same; the layers are told of the whole clear all
// the same. A fill with a shape before it over its box is left out: the
// shape blends over what the clear leaves.
int clear_parts(const DrawList& list, std::size_t index, const Rect& area, Rect* out,
                int capacity) {
    constexpr int most = 4;
    Rect covers[most];
    int covering = 0;
    const long least = area.area() / 32;
    for (std::size_t i = index + 1; i < list.ops.size(); ++i) {
        const DrawOp& op = list.ops[i];
        if (op.kind != DrawKind::fill) continue;
        const Rect box = intersect(op.box, area);
        if (box.area() < least) continue;
        bool under_shape = false;
        for (std::size_t j = index + 1; j < i && !under_shape; ++j)
            under_shape =
                list.ops[j].kind == DrawKind::shape && !intersect(list.ops[j].box, box).empty();
        if (under_shape) continue;
        if (covering < most) {
            covers[covering++] = box;
        } else if (box.area() > covers[most - 1].area()) {
            covers[most - 1] = box;
        } else {
            continue;
        }
        for (int at = covering - 1; at > 0 && covers[at - 1].area() < covers[at].area(); --at)
            std::swap(covers[at - 1], covers[at]);  // largest first
    }
    int count = 1;
    out[0] = area;
    for (int c = 0; c < covering; ++c) {
        if (!subtract(covers[c], out, count, capacity)) break;
    }
    return count;
}

}  // namespace

void replay_draw_list(const DrawTarget& t, const DrawList& list) {
    ShapeState& state = t.state();
    const bool limited = state.damage.count > 0 && t.drawable == state.background.window;
    const std::vector<char>* needed = limited ? &needed_ops(state, list) : nullptr;
    // The clip the GC holds, set only before an operation that sends:
    // the layers are told each op's own clip all the same.
    bool clipped = false;
    Rect clip;
    set_drawing_clip(state, t.display, t.gc, nullptr);
    // A whole repaint is sent in a few parts as the replay goes, so that
    // the server draws the first while the program works out the rest;
    // sent at the end only, the two would take turns. A limited repaint
    // is small enough to go at once.
    constexpr std::size_t parts = 4;
    const std::size_t flush_every = list.ops.size() / parts + 1;
    std::size_t since_flush = 0;
    for (std::size_t i = 0; i < list.ops.size(); ++i) {
        const DrawOp& op = list.ops[i];
        if (needed != nullptr && !(*needed)[i]) continue;
        if (!limited && ++since_flush >= flush_every) {
            since_flush = 0;
            XFlush(t.display);
        }
        if (op.kind == DrawKind::clear) {
            const Rect area{op.geometry[0], op.geometry[1], op.geometry[2], op.geometry[3]};
            Rect parts[32];
            const int count = clear_parts(list, i, area, parts, 32);
            clear_window_area(state, t.display, static_cast<Window>(t.drawable), area, parts,
                              count);
            continue;
        }
        const bool sends = !op.box.empty() && repaint_reaches(state, t.drawable, op.box);
        if (sends && (op.clipped != clipped || (clipped && op.clip != clip))) {
            clipped = op.clipped;
            clip = op.clip;
            set_drawing_clip(state, t.display, t.gc, clipped ? &clip : nullptr);
        } else {
            note_clip(state, t.gc, op.clipped ? &op.clip : nullptr);
        }
        set_pen(t.display, t.gc, op, sends);
        OpData data;
        if (op.kind == DrawKind::text)
            data.bytes = std::string_view(list.bytes.data() + op.offset, op.length);
        else if (op.kind == DrawKind::polyline)
            data.points = list.points.data() + op.offset;
        else if (op.kind == DrawKind::shape && op.length > 0)
            data.shape = &list.shapes[op.offset];
        run_op(t, op, data);
    }
    if (clipped) set_drawing_clip(state, t.display, t.gc, nullptr);
    note_clip(state, t.gc, nullptr);
}

namespace {

Rect last_boxes[ShapeState::Damage::capacity];
int last_count = 0;

}  // namespace

void start_recording(RenderContext& c, const Rect& area) {
    start_draw_list(c.drawing.next, gc_pen(c.display, c.gc));
    c.shapes.record_into = &c.drawing.next;
    hold_rounded_setting(true);
    draw_clear(c.target(), area);
}

void stop_recording(RenderContext& c) {
    c.shapes.record_into = nullptr;
    hold_rounded_setting(false);
}

void forget_shown(RenderContext& c) { c.drawing.shown_valid = false; }

const Rect* presented_boxes() { return last_boxes; }
int presented_box_count() { return last_count; }

int present_drawing(RenderContext& c, const Rect& area, const Rect* extra, int extra_count) {
    // The replay keeps the rounded setting the recording held, and reads
    // no environment while it draws.
    c.shapes.record_into = nullptr;
    struct Release {
        ~Release() { hold_rounded_setting(false); }
    } release;
    RenderContext::Drawing& d = c.drawing;
    // A screenshot reads the frame's pixmap while it holds the display
    // lock: it sees the picture before the repaint or after it.
    XLockDisplay(c.display);
    // Into the frame's pixmap when a frame is wanted and the window's
    // background is known (what clearing leaves there), else straight
    // into the window.
    ShapeState::Background& bg = c.shapes.background;
    bool fresh = false;
    Drawable drawable = c.window;
    if (!frame_wanted()) {
        know_frame_window(c.frame, c.display, c.window);  // the shapes' size, as the frame's
    } else if (bg.window != 0 && (bg.window == c.window || bg.window == c.frame.pixmap)) {
        drawable = frame_drawable(c.frame, c.display, c.window, bg.pixel, fresh);
        if (bg.window != drawable) {
            set_window_background(c.shapes, drawable, bg.pixel);
            bg.pixmap = drawable != c.window;
        }
    }
    const bool resized = d.width != c.frame.known_width || d.height != c.frame.known_height;
    int count = -1;
    if (d.shown_valid && !resized && !fresh) {
        count = diff_draw_lists(d.shown, d.next, area, last_boxes, ShapeState::Damage::capacity);
        for (int i = 0; i < extra_count; ++i)
            add_damage(last_boxes, count, ShapeState::Damage::capacity, intersect(extra[i], area));
        if (count == 0) {
            std::swap(d.shown, d.next);
            XUnlockDisplay(c.display);
            last_count = 0;
            return 0;
        }
    }
    DrawTarget target = c.target();
    target.drawable = drawable;
    {
        RepaintScope scope(c.shapes, c.frame);
        if (count > 0 && !limit_repaint(c.shapes, c.display, c.gc, last_boxes, count)) count = -1;
        // Straight into the window, a whole repaint keeps to the area, as
        // one into the frame shows only the area it copies: what reaches
        // past it (a long label's text) must not show after the one and
        // not the other.
        if (count < 0 && drawable == c.window)
            limit_repaint(c.shapes, c.display, c.gc, &area, 1);
        replay_draw_list(target, d.next);
    }
    std::swap(d.shown, d.next);
    d.shown_valid = true;
    if (drawable != c.window) {
        if (count > 0) {
            show_frame(c.frame, c.display, c.window, last_boxes, count);
        } else {
            // A new pixmap holds the background all over: all of it.
            show_frame(c.frame, c.display, c.window, fresh ? nullptr : &area, fresh ? -1 : 1);
        }
    }
    XUnlockDisplay(c.display);
    XFlush(c.display);
    d.width = c.frame.known_width;
    d.height = c.frame.known_height;
    last_count = count;
    return count;
}
