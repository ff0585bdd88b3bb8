// SPDX-License-Identifier: MIT
// What a repaint has drawn, kept as layers so that a shape can blend over
// the backdrop they give instead of reading the window back: every
// read-back is a round trip, fifty milliseconds and more over a slow link.
// Everything a shape finds under it was drawn by the repaint itself: the
// window background where it cleared, fills of one colour, the pixels an
// earlier shape worked out and put. What the program does not work out
// pixel by pixel (text, lines, arcs) is recorded as not known, as is
// anything the repaint did not draw at all; a shape whose backdrop touches
// such a pixel where the backdrop shows reads the window back as before.
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <X11/Xutil.h>

#include "toolkit/render/shape_paint.h"

namespace {

// A backdrop word no layer gives: real words are 0x00RRGGBB.
constexpr std::uint32_t not_known = 0xFF000000u;

// Layers are kept while a repaint scope is open, on a window whose
// background is known; without one nothing lies below them.
bool recording(const ShapeState& s, Drawable drawable) {
    return s.scope.open > 0 && drawable == s.background.window;
}

Rect clipped(const ShapeState& s, GC gc, const Rect& area) {
    return s.clip.gc != nullptr && s.clip.gc == gc ? intersect(area, s.clip.area) : area;
}

// The bands [first, end) of rows that an area reaches into.
struct Bands {
    int first = 0, end = 0;
};
Bands bands_of(const Rect& area) {
    const int top = std::max(area.y0, 0), bottom = std::min(area.y1, ShapeState::layer_rows);
    if (top >= bottom) return {};
    return {top >> ShapeState::layer_band_shift,
            ((bottom - 1) >> ShapeState::layer_band_shift) + 1};
}

bool covers(const Rect& outer, const Rect& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 &&
           outer.y1 >= inner.y1;
}

bool known_words(ShapeState::Layer::Kind kind) {
    return kind == ShapeState::Layer::solid || kind == ShapeState::Layer::pixels;
}

// The rows of `at` in band k, and the layers that reach into that band.
Rect band_part(const Rect& at, int k) {
    const int top = k << ShapeState::layer_band_shift;
    return intersect(at, Rect{at.x0, top, at.x1, top + (1 << ShapeState::layer_band_shift)});
}
const std::vector<std::uint32_t>& band_layers(const ShapeState& s, int k) {
    static const std::vector<std::uint32_t> none;
    return k < s.drawn.bands_used ? s.drawn.bands[static_cast<std::size_t>(k)] : none;
}

// How many of a band's layers are older than layer `limit`.
std::size_t band_end(const std::vector<std::uint32_t>& band, std::size_t limit) {
    if (band.empty() || band.back() < limit) return band.size();
    return static_cast<std::size_t>(
        std::lower_bound(band.begin(), band.end(), static_cast<std::uint32_t>(limit)) -
        band.begin());
}

// Where in a band's first `end` layers drawing `part` starts: one past
// the newest layer that covers all of it with known words, which hides
// everything older; 0 when none does.
std::size_t past_newest_cover(const ShapeState& s, const std::vector<std::uint32_t>& band,
                              std::size_t end, Drawable drawable, const Rect& part) {
    std::size_t first = end;
    while (first > 0) {
        const std::uint32_t k = band[first - 1];
        if (covers(s.drawn.areas[k], part) && known_words(s.drawn.layers[k].kind) &&
            s.drawn.layers[k].drawable == drawable)
            break;
        --first;
    }
    return first;
}

void push(ShapeState& s, const ShapeState::Layer& layer) {
    if (layer.area.empty()) return;
    const auto index = static_cast<std::uint32_t>(s.drawn.layers.size());
    s.drawn.layers.push_back(layer);
    s.drawn.areas.push_back(layer.area);
    const Bands b = bands_of(layer.area);
    if (b.end > static_cast<int>(s.drawn.bands.size()))
        s.drawn.bands.resize(static_cast<std::size_t>(b.end));
    for (int k = b.first; k < b.end; ++k)
        s.drawn.bands[static_cast<std::size_t>(k)].push_back(index);
    s.drawn.bands_used = std::max(s.drawn.bands_used, b.end);
}

void fill_rows(std::uint32_t* out, std::size_t stride, const Rect& r, const Rect& at,
               std::uint32_t word) {
    for (int y = r.y0; y < r.y1; ++y) {
        std::uint32_t* row = out + static_cast<std::size_t>(y - at.y0) * stride +
                             static_cast<std::size_t>(r.x0 - at.x0);
        std::fill(row, row + r.width(), word);
    }
}

}  // namespace

namespace {

// Ids of words, unique among every shape state of the process, since the
// display's atlas, which windows share, keys pieces by them.
std::uint64_t new_content_id() {
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

ShapeState& detached_shape_state() {
    static ShapeState state;
    return state;
}

void set_window_background(ShapeState& s, Window window, unsigned long pixel) {
    s.background.window = window;
    s.background.pixel = pixel;
    forget_layers(s);
}

namespace {

void carry_memos(ShapeState& s);  // below, with the parts put again

bool limited(const ShapeState& s, Drawable drawable) {
    return s.damage.count > 0 && drawable == s.background.window;
}

// XClearArea on a window; on the pixmap that stands for it, a fill of
// the background through the shared GC (whose clip a limited repaint set).
void clear_area(const ShapeState& s, Display* display, Window window, const Rect& area) {
    if (s.background.pixmap && window == s.background.window) {
        GC gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, s.background.pixel);
        XFillRectangle(display, window, gc, area.x0, area.y0, static_cast<unsigned>(area.width()),
                       static_cast<unsigned>(area.height()));
        return;
    }
    XClearArea(display, window, area.x0, area.y0, static_cast<unsigned>(area.width()),
               static_cast<unsigned>(area.height()), False);
}

}  // namespace

bool limit_repaint(ShapeState& s, Display* display, GC gc, const Rect* areas, int count) {
    if (s.scope.open == 0 || s.background.window == 0 || count <= 0 ||
        count > ShapeState::Damage::capacity)
        return false;
    s.damage.count = count;
    std::copy(areas, areas + count, s.damage.areas);
    s.damage.display = display;
    s.damage.gc = gc;
    set_drawing_clip(s, display, gc, nullptr);
    return true;
}

bool repaint_reaches(const ShapeState& s, Drawable drawable, const Rect& area) {
    if (!limited(s, drawable)) return true;
    for (int i = 0; i < s.damage.count; ++i) {
        if (!intersect(area, s.damage.areas[i]).empty()) return true;
    }
    return false;
}

void set_drawing_clip(ShapeState& s, Display* display, GC gc, const Rect* box) {
    note_clip(s, gc, box);
    XRectangle rects[ShapeState::Damage::capacity];
    int count = 0;
    auto add = [&](const Rect& r) {
        if (r.empty()) return;
        rects[count++] = XRectangle{static_cast<short>(r.x0), static_cast<short>(r.y0),
                                    static_cast<unsigned short>(r.width()),
                                    static_cast<unsigned short>(r.height())};
    };
    if (s.damage.count == 0 || gc != s.damage.gc) {
        if (box == nullptr) {
            XSetClipMask(display, gc, None);
            return;
        }
        add(*box);
    } else {
        // No rectangle at all clips everything away: a box wholly outside
        // the areas draws nothing.
        for (int i = 0; i < s.damage.count; ++i)
            add(box != nullptr ? intersect(*box, s.damage.areas[i]) : s.damage.areas[i]);
    }
    XSetClipRectangles(display, gc, 0, 0, rects, count, Unsorted);
}

void end_limited_repaint(ShapeState& s) {
    if (s.damage.count == 0) return;
    carry_memos(s);
    XSetClipMask(s.damage.display, s.damage.gc, None);
    s.clip = ShapeState::Clip{};
    s.damage = ShapeState::Damage{};
}

void clear_window_area(ShapeState& s, Display* display, Window window, const Rect& area) {
    clear_window_area(s, display, window, area, &area, 1);
}

void clear_window_area(ShapeState& s, Display* display, Window window, const Rect& area,
                       const Rect* sent, int sent_count) {
    if (area.empty()) return;
    for (int k = 0; k < sent_count; ++k) {
        const Rect piece = intersect(area, sent[k]);
        if (piece.empty()) continue;
        if (!limited(s, window)) {
            clear_area(s, display, window, piece);
            continue;
        }
        for (int i = 0; i < s.damage.count; ++i) {
            const Rect part = intersect(piece, s.damage.areas[i]);
            if (!part.empty()) clear_area(s, display, window, part);
        }
    }
    if (recording(s, window))
        push(s, {ShapeState::Layer::solid, window, area, s.background.pixel, 0, 0});
}

void note_solid_fill(ShapeState& s, Drawable drawable, GC gc, const Rect& area,
                     unsigned long pixel) {
    if (recording(s, drawable))
        push(s, {ShapeState::Layer::solid, drawable, clipped(s, gc, area), pixel, 0, 0});
}

void note_drawn(ShapeState& s, Drawable drawable, const Rect& area) {
    if (recording(s, drawable)) push(s, {ShapeState::Layer::unknown, drawable, area, 0, 0, 0});
}

namespace {

bool copies_solid(const XGCValues& v) {
    return v.function == GXcopy && v.fill_style == FillSolid &&
           (v.plane_mask & 0xFFFFFFu) == 0xFFFFFFu;
}

bool has_glyph(const XCharStruct& m) {
    return m.width != 0 || m.lbearing != 0 || m.rbearing != 0 || m.ascent != 0 || m.descent != 0;
}

// A one-byte font's characters as cells of a strip, from the metrics that
// XLoadQueryFont returned: no request. On a two-byte font the entry has
// no characters and its text stays not known.
ShapeState::GlyphInk describe_font(Display* display, const XFontStruct* font) {
    ShapeState::GlyphInk g;
    g.font = font->fid;
    g.display = display;
    if (font->min_byte1 != 0 || font->max_byte1 != 0 || font->max_char_or_byte2 > 255) return g;
    const unsigned first = font->min_char_or_byte2, count = font->max_char_or_byte2 - first + 1;
    const int origin_x = std::max(0, -static_cast<int>(font->min_bounds.lbearing));
    const int cell =
        origin_x + std::max<int>(font->max_bounds.rbearing, font->max_bounds.width) + 1;
    const int origin_y = std::max<int>(font->ascent, font->max_bounds.ascent);
    const int height = origin_y + std::max<int>(font->descent, font->max_bounds.descent);
    const long width = static_cast<long>(count) * cell;
    if (height <= 0 || width <= 0 || width > 32767) return g;
    for (unsigned k = 0; k < count; ++k)
        g.metrics.push_back(font->per_char ? font->per_char[k] : font->max_bounds);
    g.first = first;
    g.count = count;
    g.cell = cell;
    g.origin_x = origin_x;
    g.origin_y = origin_y;
    g.height = height;
    return g;
}

// Draws every character of the font into a pixmap of its own and reads
// its lowest plane back once; the ink stays empty when it cannot be read.
// A pixmap of the screen's depth rather than a bitmap: Xlib tells Xcursor
// of every new bitmap (a cursor may be made of it), and Xcursor answers
// with three round trips of its own the first time.
void learn_ink(ShapeState& s, ShapeState::GlyphInk& g) {
    g.ink_learned = true;
    if (g.count == 0) return;
    Display* display = g.display;
    const int width = static_cast<int>(g.count) * g.cell, height = g.height;
    const Pixmap strip = XCreatePixmap(
        display, DefaultRootWindow(display), static_cast<unsigned>(width),
        static_cast<unsigned>(height),
        static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, strip, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, strip, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSetForeground(display, gc, 1);
    XSetFont(display, gc, g.font);
    for (unsigned k = 0; k < g.count; ++k) {
        const char c = static_cast<char>(g.first + k);
        XDrawString(display, strip, gc, static_cast<int>(k) * g.cell + g.origin_x, g.origin_y, &c,
                    1);
    }
    ++s.counts.read_backs;
    XImage* image = XGetImage(display, strip, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 1, XYPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, strip);
    if (image == nullptr) return;
    g.ink.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            g.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)] = XGetPixel(image, x, y) != 0;
        }
    }
    XDestroyImage(image);
}

// The font's entry in s.fonts, described on first use.
const ShapeState::GlyphInk& glyph_ink(ShapeState& s, Display* display, const XFontStruct* font,
                                      int& index) {
    for (std::size_t i = 0; i < s.fonts.size(); ++i) {
        if (s.fonts[i].font == font->fid) {
            index = static_cast<int>(i);
            return s.fonts[i];
        }
    }
    s.fonts.push_back(describe_font(display, font));
    index = static_cast<int>(s.fonts.size() - 1);
    return s.fonts.back();
}

bool all_drawn(const ShapeState::GlyphInk& g, std::string_view text) {
    for (const char c : text) {
        const unsigned k = static_cast<unsigned char>(c);
        if (k < g.first || k - g.first >= g.count || !has_glyph(g.metrics[k - g.first]))
            return false;
    }
    return g.count > 0;
}

// Sets the words of the text's ink that lie in `r` to `word`; false,
// with nothing set, when the font's ink cannot be had.
bool paint_text(ShapeState& s, const ShapeState::Layer& layer, std::uint32_t* out,
                std::size_t stride, const Rect& r, const Rect& at, std::uint32_t word) {
    ShapeState::GlyphInk& g = s.fonts[static_cast<std::size_t>(layer.glyphs)];
    if (!g.ink_learned) learn_ink(s, g);
    if (g.ink.empty()) return false;
    const std::size_t strip = static_cast<std::size_t>(g.count) * static_cast<std::size_t>(g.cell);
    int pen = layer.x;
    for (int i = 0; i < layer.stride; ++i) {
        const unsigned k =
            static_cast<unsigned char>(s.drawn.text[layer.offset + static_cast<std::size_t>(i)]) -
            g.first;
        const XCharStruct& m = g.metrics[k];
        const Rect box = intersect(r, Rect{pen + m.lbearing, layer.baseline - m.ascent,
                                           pen + m.rbearing, layer.baseline + m.descent});
        for (int y = box.y0; y < box.y1; ++y) {
            const unsigned char* ink =
                g.ink.data() + static_cast<std::size_t>(g.origin_y + y - layer.baseline) * strip +
                static_cast<std::size_t>(static_cast<int>(k) * g.cell + g.origin_x - pen);
            std::uint32_t* row = out + static_cast<std::size_t>(y - at.y0) * stride;
            for (int x = box.x0; x < box.x1; ++x) {
                if (ink[x] != 0) row[x - at.x0] = word;
            }
        }
        pen += m.width;
    }
    return true;
}

}  // namespace

void note_text(ShapeState& s, Display* display, Drawable drawable, GC gc, const XFontStruct* font,
               int x, int baseline, std::string_view text) {
    if (!recording(s, drawable) || font == nullptr || text.empty()) return;
    // The ink of the string, from the font's metrics: no round trip.
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct extent{};
    XTextExtents(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()),
                 &direction, &ascent, &descent, &extent);
    const Rect area = clipped(s, gc,
                              Rect{x + extent.lbearing, baseline - extent.ascent,
                                   x + extent.rbearing, baseline + extent.descent});
    if (area.empty()) return;
    XGCValues v;
    XGetGCValues(display, gc, GCForeground | GCFunction | GCFillStyle | GCPlaneMask, &v);
    int index = 0;
    if (!copies_solid(v) || !all_drawn(glyph_ink(s, display, font, index), text)) {
        note_drawn(s, drawable, area);
        return;
    }
    ShapeState::Layer layer{
        ShapeState::Layer::text,       drawable, area,     v.foreground, s.drawn.text.size(),
        static_cast<int>(text.size()), x,        baseline, index};
    s.drawn.text.insert(s.drawn.text.end(), text.begin(), text.end());
    push(s, layer);
}

namespace {

// How far a line's pixels reach past the line itself: half its width for
// a projecting cap or a square join, and a pixel more for rounding.
int line_reach(Display* display, GC gc) {
    XGCValues values;
    XGetGCValues(display, gc, GCLineWidth, &values);  // Xlib's own copy: no round trip
    return std::max(values.line_width, 1) + 1;
}

}  // namespace

void note_lines(ShapeState& s, Display* display, Drawable drawable, GC gc, const Rect& bounds) {
    if (!recording(s, drawable)) return;
    const int reach = line_reach(display, gc);
    note_drawn(s, drawable,
               Rect{bounds.x0 - reach, bounds.y0 - reach, bounds.x1 + reach, bounds.y1 + reach});
}

void note_outline(ShapeState& s, Display* display, Drawable drawable, GC gc, const Rect& box,
                  int inward) {
    if (!recording(s, drawable)) return;
    XGCValues v;
    XGetGCValues(display, gc,
                 GCForeground | GCLineWidth | GCLineStyle | GCFunction | GCFillStyle | GCPlaneMask,
                 &v);
    if (inward == 0 && v.line_width <= 1 && v.line_style == LineSolid && copies_solid(v) &&
        !box.empty()) {
        // A thin solid rectangle is the one-pixel rows and columns of its
        // edges in the foreground.
        note_solid_fill(s, drawable, gc, Rect{box.x0, box.y0, box.x1, box.y0 + 1}, v.foreground);
        note_solid_fill(s, drawable, gc, Rect{box.x0, box.y1 - 1, box.x1, box.y1}, v.foreground);
        note_solid_fill(s, drawable, gc, Rect{box.x0, box.y0, box.x0 + 1, box.y1}, v.foreground);
        note_solid_fill(s, drawable, gc, Rect{box.x1 - 1, box.y0, box.x1, box.y1}, v.foreground);
        return;
    }
    const int reach = std::max(v.line_width, 1) + 1;
    const Rect outer{box.x0 - reach, box.y0 - reach, box.x1 + reach, box.y1 + reach};
    const Rect inner{box.x0 + reach + inward, box.y0 + reach + inward, box.x1 - reach - inward,
                     box.y1 - reach - inward};
    if (inner.empty()) {
        note_drawn(s, drawable, outer);
        return;
    }
    note_drawn(s, drawable, Rect{outer.x0, outer.y0, outer.x1, inner.y0});
    note_drawn(s, drawable, Rect{outer.x0, inner.y1, outer.x1, outer.y1});
    note_drawn(s, drawable, Rect{outer.x0, inner.y0, inner.x0, inner.y1});
    note_drawn(s, drawable, Rect{inner.x1, inner.y0, outer.x1, inner.y1});
}

void note_clip(ShapeState& s, GC gc, const Rect* area) {
    s.clip = area != nullptr ? ShapeState::Clip{gc, *area} : ShapeState::Clip{};
}

long shape_read_backs(const ShapeState& s) { return s.counts.read_backs; }

long shape_parts_put_again(const ShapeState& s) { return s.counts.parts_put_again; }

long shape_parts_blended(const ShapeState& s) { return s.counts.parts_blended; }

Rect clipped_by_gc(const ShapeState& s, GC gc, const Rect& area) { return clipped(s, gc, area); }

namespace {

void clear_layers(ShapeState& s) {
    s.drawn.layers.clear();
    s.drawn.areas.clear();
    for (int k = 0; k < s.drawn.bands_used; ++k) s.drawn.bands[static_cast<std::size_t>(k)].clear();
    s.drawn.bands_used = 0;
    s.drawn.words_used = 0;
    s.drawn.put_recorded = false;
    s.drawn.text.clear();
    s.parts.memos.clear();
    s.parts.items.clear();
    s.parts.text.clear();
    s.parts.cursor = 0;
}

}  // namespace

void forget_layers(ShapeState& s) {
    clear_layers(s);
    s.parts.last_memos.clear();
    s.parts.last_items.clear();
    s.parts.last_text.clear();
    s.parts.past.clear();
}

namespace {

// A limited repaint draws only the shapes that meet its areas; the others
// the window shows as the last repaint left them, and so the memos of
// their parts hold for the next repaint (a part that repeats one is
// copied from the atlas by its id, as any part put again). A last memo
// goes on, with its backdrop items, unless a part of this repaint
// repeated it or lies where it lay, or its part meets an area (where the
// window may no longer show it).
void carry_memos(ShapeState& s) {
    ShapeState::Parts& p = s.parts;
    const std::size_t fresh = p.memos.size();
    for (ShapeState::PartMemo& m : p.last_memos) {
        if (m.taken || m.drawable != s.background.window) continue;
        bool gone = false;
        for (int i = 0; i < s.damage.count && !gone; ++i)
            gone = !intersect(m.at, s.damage.areas[i]).empty();
        for (std::size_t i = 0; i < fresh && !gone; ++i)
            gone = p.memos[i].drawable == m.drawable && p.memos[i].at == m.at;
        if (gone) continue;
        m.taken = true;  // carried: not one of the past
        ShapeState::PartMemo kept = m;
        kept.taken = false;
        kept.items = p.items.size();
        for (std::size_t i = 0; i < m.item_count; ++i) {
            ShapeState::BackdropItem item = p.last_items[m.items + i];
            if (item.kind == ShapeState::BackdropItem::text) {
                const std::size_t from = item.bytes;
                item.bytes = p.text.size();
                p.text.insert(
                    p.text.end(), p.last_text.begin() + static_cast<std::ptrdiff_t>(from),
                    p.last_text.begin() + static_cast<std::ptrdiff_t>(from + item.length));
            }
            p.items.push_back(item);
        }
        p.memos.push_back(kept);
    }
}

// The last repaint's memos that this one neither repeated nor carried go
// to the past, and the past ones it repeated leave it (they are this
// repaint's memos now).
void keep_past_memos(ShapeState& s) {
    ShapeState::Parts& p = s.parts;
    std::erase_if(p.past, [](const ShapeState::PastMemo& m) { return m.memo.taken; });
    for (const ShapeState::PartMemo& m : p.last_memos) {
        if (m.taken) continue;
        ShapeState::PastMemo past;
        past.memo = m;
        past.items.assign(
            p.last_items.begin() + static_cast<std::ptrdiff_t>(m.items),
            p.last_items.begin() + static_cast<std::ptrdiff_t>(m.items + m.item_count));
        for (ShapeState::BackdropItem& item : past.items) {
            if (item.kind != ShapeState::BackdropItem::text) continue;
            const std::size_t from = item.bytes;
            item.bytes = past.text.size();
            past.text.insert(past.text.end(),
                             p.last_text.begin() + static_cast<std::ptrdiff_t>(from),
                             p.last_text.begin() + static_cast<std::ptrdiff_t>(from + item.length));
        }
        p.past.push_back(std::move(past));
    }
    if (p.past.size() > ShapeState::past_limit)
        p.past.erase(p.past.begin(), p.past.end() - ShapeState::past_limit);
}

template <typename T>
std::size_t room_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

std::size_t buffer_room(const ShapeState& s) {
    std::size_t room = room_of(s.drawn.layers) + room_of(s.drawn.areas) + room_of(s.drawn.bands) +
                       room_of(s.drawn.words) + room_of(s.drawn.text) + room_of(s.drawn.backdrop) +
                       room_of(s.parts.memos) + room_of(s.parts.last_memos) +
                       room_of(s.parts.items) + room_of(s.parts.last_items) +
                       room_of(s.parts.text) + room_of(s.parts.last_text);
    for (const std::vector<std::uint32_t>& band : s.drawn.bands) room += room_of(band);
    return room;
}

}  // namespace

void end_layers(ShapeState& s) {
    keep_past_memos(s);
    const std::size_t room = buffer_room(s);
    // The parts' words are on the server now, known by their ids: a later
    // repaint blends again those a shape's backdrop takes, if any (none,
    // while every part is put again). Words of other puts come again with
    // every repaint (a visual that is not rgb888 keeps no part): their
    // room stays.
    const bool give_back = s.drawn.words.capacity() > 0 && !s.drawn.put_recorded;
    if (give_back) {
        std::vector<std::uint32_t>().swap(s.drawn.words);
        s.drawn.words_used = 0;
    }
    if (room <= s.room_at_start && !give_back) return;
#if defined(__GLIBC__)
    // Each growth left the smaller room behind, touched, in the heap, and
    // so may the words just given back: glibc keeps such pages resident
    // until told.
    malloc_trim(0);
#endif
}

void start_layers(ShapeState& s) {
    s.room_at_start = buffer_room(s);
    // What this repaint's parts are compared with: the last one's, kept
    // in lists that swap, so neither allocates once both have grown.
    std::swap(s.parts.memos, s.parts.last_memos);
    std::swap(s.parts.items, s.parts.last_items);
    std::swap(s.parts.text, s.parts.last_text);
    for (ShapeState::PartMemo& m : s.parts.last_memos) m.taken = false;
    clear_layers(s);
}

// ---- parts put again

std::size_t note_backdrop(ShapeState& s, Drawable drawable, const Rect& at, bool& comparable) {
    const std::size_t start = s.parts.items.size();
    comparable = at.y0 >= 0 && at.y1 <= ShapeState::layer_rows;
    const Bands b = bands_of(at);
    for (int k = b.first; k < b.end && comparable; ++k) {
        const Rect part = band_part(at, k);
        const std::vector<std::uint32_t>& band = band_layers(s, k);
        // The same walk as compose_band's, keeping what it would paint.
        std::size_t first = past_newest_cover(s, band, band.size(), drawable, part);
        ShapeState::BackdropItem start_item;
        start_item.covered = first > 0;
        start_item.area = part;
        s.parts.items.push_back(start_item);
        if (first > 0) --first;
        for (std::size_t j = first; j < band.size(); ++j) {
            const std::uint32_t i = band[j];
            const Rect r = intersect(s.drawn.areas[i], part);
            const ShapeState::Layer& layer = s.drawn.layers[i];
            if (r.empty() || layer.drawable != drawable) continue;
            ShapeState::BackdropItem item;
            item.area = r;
            switch (layer.kind) {
                case ShapeState::Layer::solid:
                    item.kind = ShapeState::BackdropItem::solid;
                    item.pixel = layer.pixel;
                    break;
                case ShapeState::Layer::pixels:
                    item.kind = ShapeState::BackdropItem::pixels;
                    item.layer_area = layer.area;
                    item.content = layer.content;
                    break;
                case ShapeState::Layer::text:
                    item.kind = ShapeState::BackdropItem::text;
                    item.pixel = layer.pixel;
                    item.font = s.fonts[static_cast<std::size_t>(layer.glyphs)].font;
                    item.x = layer.x;
                    item.baseline = layer.baseline;
                    item.bytes = s.parts.text.size();
                    item.length = static_cast<std::size_t>(layer.stride);
                    s.parts.text.insert(
                        s.parts.text.end(),
                        s.drawn.text.begin() + static_cast<std::ptrdiff_t>(layer.offset),
                        s.drawn.text.begin() + static_cast<std::ptrdiff_t>(layer.offset) +
                            layer.stride);
                    break;
                case ShapeState::Layer::unknown: comparable = false; break;
            }
            s.parts.items.push_back(item);
        }
    }
    return start;
}

void drop_backdrops(ShapeState& s, std::size_t items, std::size_t text) {
    s.parts.items.resize(items);
    s.parts.text.resize(text);
}

namespace {

// Whether this repaint's items from `items` to the end are the `count`
// items of a memo, `then`, with its text.
bool same_backdrop(const ShapeState& s, std::size_t items, const ShapeState::BackdropItem* then,
                   std::size_t count, const std::vector<char>& then_text) {
    if (s.parts.items.size() - items != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const ShapeState::BackdropItem& now = s.parts.items[items + i];
        const ShapeState::BackdropItem& was = then[i];
        if (!(now.kind == was.kind && now.covered == was.covered && now.area == was.area &&
              now.layer_area == was.layer_area && now.pixel == was.pixel &&
              now.content == was.content && now.font == was.font && now.x == was.x &&
              now.baseline == was.baseline && now.length == was.length))
            return false;
        if (now.kind == ShapeState::BackdropItem::text &&
            !std::equal(s.parts.text.begin() + static_cast<std::ptrdiff_t>(now.bytes),
                        s.parts.text.begin() + static_cast<std::ptrdiff_t>(now.bytes + now.length),
                        then_text.begin() + static_cast<std::ptrdiff_t>(was.bytes)))
            return false;
    }
    return true;
}

bool same_part(const ShapeState::PartMemo& m, const ShapeParams& params, Drawable drawable,
               const Rect& at) {
    return m.drawable == drawable && m.at == at && m.params == params;
}

}  // namespace

const ShapeState::PartMemo* last_part(ShapeState& s, const ShapeParams& params, Drawable drawable,
                                      const Rect& at, std::size_t items) {
    const std::size_t count = s.parts.last_memos.size();
    // Parts come in the same order from one repaint to the next: look
    // where the last match left off first.
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t k = (s.parts.cursor + n) % count;
        ShapeState::PartMemo& m = s.parts.last_memos[k];
        if (!same_part(m, params, drawable, at)) continue;
        if (!same_backdrop(s, items, s.parts.last_items.data() + m.items, m.item_count,
                           s.parts.last_text))
            break;
        s.parts.cursor = k + 1;
        m.taken = true;
        return &m;
    }
    for (std::size_t k = s.parts.past.size(); k-- > 0;) {
        ShapeState::PastMemo& p = s.parts.past[k];
        if (p.memo.taken || !same_part(p.memo, params, drawable, at) ||
            !same_backdrop(s, items, p.items.data(), p.items.size(), p.text))
            continue;
        p.memo.taken = true;  // a memo of this repaint's from now on
        return &p.memo;
    }
    return nullptr;
}

std::size_t reserve_words(ShapeState& s, std::size_t count) {
    const std::size_t offset = s.drawn.words_used;
    s.drawn.words_used += count;
    if (s.drawn.words.size() < s.drawn.words_used) s.drawn.words.resize(s.drawn.words_used);
    return offset;
}

std::size_t note_part(ShapeState& s, const ShapeParams& params, Drawable drawable, const Rect& at,
                      const Rect& area, std::size_t offset, const ShapeState::PartMemo* again,
                      RowSpan rows, std::size_t items, std::size_t item_end,
                      std::uint64_t& content) {
    content = again != nullptr ? again->content : new_content_id();
    if (offset != ShapeState::Layer::no_words) {
        // What the server keeps of each word, as it would read back.
        std::uint32_t* words = s.drawn.words.data() + offset;
        const std::size_t count =
            static_cast<std::size_t>(at.width()) * static_cast<std::size_t>(at.height());
        for (std::size_t i = 0; i < count; ++i) words[i] &= 0x00FFFFFFu;
    }
    ShapeState::PartMemo m;
    m.params = params;
    m.drawable = drawable;
    m.at = at;
    m.area = area;
    m.content = content;
    m.rows_first = rows.first;
    m.rows_end = rows.end;
    m.items = items;
    m.item_count = item_end - items;
    s.parts.memos.push_back(m);
    ShapeState::Layer layer{ShapeState::Layer::pixels, drawable, at, 0, offset, at.width()};
    layer.content = content;
    layer.memo = static_cast<std::uint32_t>(s.parts.memos.size() - 1);
    push(s, layer);
    return s.drawn.layers.size() - 1;
}

void note_put_words(ShapeState& s, Drawable drawable, GC gc, const PixelFormat& format,
                    const std::uint32_t* words, std::size_t stride, const Rect& at) {
    if (!recording(s, drawable)) return;
    const Rect area = clipped(s, gc, at);
    if (area.empty()) return;
    s.drawn.put_recorded = true;
    const std::size_t offset = s.drawn.words_used;
    const std::size_t width = static_cast<std::size_t>(area.width());
    s.drawn.words_used = offset + width * static_cast<std::size_t>(area.height());
    if (s.drawn.words.size() < s.drawn.words_used) s.drawn.words.resize(s.drawn.words_used);
    std::uint32_t* out = s.drawn.words.data() + offset;
    for (int y = area.y0; y < area.y1; ++y, out += width) {
        const std::uint32_t* row = words + static_cast<std::size_t>(y - at.y0) * stride +
                                   static_cast<std::size_t>(area.x0 - at.x0);
        // What the server keeps of each word, as it would read back.
        if (format.rgb888) {
            std::transform(row, row + width, out, [](std::uint32_t w) { return w & 0x00FFFFFFu; });
        } else {
            std::transform(row, row + width, out,
                           [&](std::uint32_t w) { return format.to_word(format.to_pixel(w)); });
        }
    }
    ShapeState::Layer layer{ShapeState::Layer::pixels, drawable, area, 0, offset, area.width()};
    layer.content = new_content_id();
    push(s, layer);
}

namespace {

// Composes the rows of `at` that lie in one band (`part`) from the
// layers of that band; the words are `stride` apart from at's corner.
// False when some word of it may be left not known.
bool compose_band(ShapeState& s, const std::vector<std::uint32_t>& band, std::size_t end,
                  Drawable drawable, const PixelFormat& format, const Rect& at, const Rect& part,
                  std::uint32_t* out, std::size_t stride) {
    // Start at the newest layer that covers the whole part, or from
    // nothing known.
    std::size_t first = past_newest_cover(s, band, end, drawable, part);
    bool all_known = first > 0;
    if (first > 0) {
        --first;
    } else {
        fill_rows(out, stride, part, at, not_known);
    }
    for (std::size_t i = first; i < end; ++i) {
        const std::uint32_t k = band[i];
        const Rect r = intersect(s.drawn.areas[k], part);
        if (r.empty()) continue;
        const ShapeState::Layer& layer = s.drawn.layers[k];
        if (layer.drawable != drawable) continue;
        if (layer.kind == ShapeState::Layer::pixels &&
            layer.offset == ShapeState::Layer::no_words) {
            // Not blended again (kept_words_under was not asked): not known.
            fill_rows(out, stride, r, at, not_known);
            all_known = false;
            continue;
        }
        switch (layer.kind) {
            case ShapeState::Layer::solid:
                fill_rows(out, stride, r, at,
                          format.to_word(static_cast<std::uint32_t>(layer.pixel)));
                break;
            case ShapeState::Layer::unknown:
                fill_rows(out, stride, r, at, not_known);
                all_known = false;
                break;
            case ShapeState::Layer::text:
                if (!paint_text(s, layer, out, stride, r, at,
                                format.to_word(static_cast<std::uint32_t>(layer.pixel)))) {
                    fill_rows(out, stride, r, at, not_known);
                    all_known = false;
                }
                break;
            case ShapeState::Layer::pixels:
                for (int y = r.y0; y < r.y1; ++y) {
                    const std::uint32_t* from = s.drawn.words.data() + layer.offset +
                                                static_cast<std::size_t>(y - layer.area.y0) *
                                                    static_cast<std::size_t>(layer.stride) +
                                                static_cast<std::size_t>(r.x0 - layer.area.x0);
                    std::copy(from, from + r.width(),
                              out + static_cast<std::size_t>(y - at.y0) * stride +
                                  static_cast<std::size_t>(r.x0 - at.x0));
                }
                break;
        }
    }
    return all_known;
}

}  // namespace

namespace {

// The backdrop of `at` from the layers older than layer `limit`.
void compose_below(ShapeState& s, Drawable drawable, const PixelFormat& format, const Rect& at,
                   std::uint32_t* out, bool& all_known, std::size_t limit) {
    const std::size_t stride = static_cast<std::size_t>(at.width());
    all_known = true;
    // Rows outside every band (above the window) hold no layer.
    const Rect banded = intersect(at, Rect{at.x0, 0, at.x1, ShapeState::layer_rows});
    if (banded != at) {
        fill_rows(out, stride, at, at, not_known);
        all_known = false;
    }
    const Bands b = bands_of(banded);
    for (int k = b.first; k < b.end; ++k) {
        const std::vector<std::uint32_t>& band = band_layers(s, k);
        all_known = compose_band(s, band, band_end(band, limit), drawable, format, at,
                                 band_part(banded, k), out, stride) &&
                    all_known;
    }
}

bool words_under(ShapeState& s, Drawable drawable, const PixelFormat& format, const Rect& at,
                 std::size_t limit);

// Blends again the words of layer k, a part put again from the atlas,
// over the layers older than it: the backdrop its memo was compared
// with, and so the very words it put. They are added to drawn.words.
bool blend_again(ShapeState& s, const PixelFormat& format, std::size_t k) {
    const ShapeState::Layer layer = s.drawn.layers[k];
    const ShapeState::PartMemo memo = s.parts.memos[layer.memo];
    // Found, not added: the plan of the shape being drawn stays in the
    // cache. The part's own was found when it was put, this repaint.
    const ShapePlan* plan = find_cached_shape(memo.params);
    if (plan == nullptr || !words_under(s, layer.drawable, format, layer.area, k)) return false;
    const std::size_t width = static_cast<std::size_t>(layer.area.width());
    const std::size_t count = width * static_cast<std::size_t>(layer.area.height());
    const std::size_t offset = reserve_words(s, count);
    std::uint32_t* out = s.drawn.words.data() + offset;
    bool all_known = false;
    compose_below(s, layer.drawable, format, layer.area, out, all_known, k);
    if (!all_known && !backdrop_suffices(*plan, memo.area, out)) return false;
    apply_shape_plan(*plan, memo.area, out, width, false);
    for (std::size_t i = 0; i < count; ++i) out[i] &= 0x00FFFFFFu;
    s.drawn.layers[k].offset = offset;
    return true;
}

// Blends again every part put from the atlas whose words the backdrop of
// `at` over the layers older than `limit` takes (the same walk as
// compose_band's).
bool words_under(ShapeState& s, Drawable drawable, const PixelFormat& format, const Rect& at,
                 std::size_t limit) {
    const Rect banded = intersect(at, Rect{at.x0, 0, at.x1, ShapeState::layer_rows});
    const Bands b = bands_of(banded);
    for (int k = b.first; k < b.end; ++k) {
        const Rect part = band_part(banded, k);
        const std::vector<std::uint32_t>& band = band_layers(s, k);
        const std::size_t end = band_end(band, limit);
        std::size_t first = past_newest_cover(s, band, end, drawable, part);
        if (first > 0) --first;
        for (std::size_t j = first; j < end; ++j) {
            const std::uint32_t i = band[j];
            const ShapeState::Layer& layer = s.drawn.layers[i];
            if (layer.kind != ShapeState::Layer::pixels ||
                layer.offset != ShapeState::Layer::no_words || layer.drawable != drawable ||
                intersect(s.drawn.areas[i], part).empty())
                continue;
            if (!blend_again(s, format, i)) return false;
        }
    }
    return true;
}

}  // namespace

std::uint32_t* compose_backdrop(ShapeState& s, Drawable drawable, const PixelFormat& format,
                                const Rect& at, std::size_t offset, bool& all_known) {
    const std::size_t needed =
        offset + static_cast<std::size_t>(at.width()) * static_cast<std::size_t>(at.height());
    if (s.drawn.backdrop.size() < needed) s.drawn.backdrop.resize(needed);
    std::uint32_t* out = s.drawn.backdrop.data() + offset;
    compose_below(s, drawable, format, at, out, all_known, s.drawn.layers.size());
    return out;
}

void compose_backdrop_into(ShapeState& s, Drawable drawable, const PixelFormat& format,
                           const Rect& at, std::uint32_t* out, bool& all_known) {
    compose_below(s, drawable, format, at, out, all_known, s.drawn.layers.size());
}

bool kept_words_under(ShapeState& s, Drawable drawable, const PixelFormat& format, const Rect& at) {
    return words_under(s, drawable, format, at, s.drawn.layers.size());
}

bool blend_part_again(ShapeState& s, const PixelFormat& format, std::size_t layer) {
    return s.drawn.layers[layer].offset != ShapeState::Layer::no_words ||
           blend_again(s, format, layer);
}

bool backdrop_suffices(const ShapePlan& plan, const Rect& area, const std::uint32_t* surface) {
    // Where the plan puts an opaque word, what lay below does not show;
    // every other word of the area must be known. `area` lies within one
    // part, as composed for it.
    const std::size_t stride = static_cast<std::size_t>(area.width());
    for (const ShapePart& part : plan.parts) {
        const Rect r = intersect(area, Rect::sized(part.x, part.y, part.width, part.height));
        for (int y = r.y0; y < r.y1; ++y) {
            const std::uint32_t* row = surface + static_cast<std::size_t>(y - area.y0) * stride;
            unsigned shows_unknown = 0;
            for_part_row(plan, part, y - part.y, r.x0 - part.x, r.x1 - part.x,
                         [&](int x, const std::uint32_t* words, int count) {
                             const std::uint32_t* under =
                                 row + static_cast<std::size_t>(part.x + x - area.x0);
                             for (int i = 0; i < count; ++i)
                                 shows_unknown |=
                                     (under[i] == not_known) & ((words[i] >> 24) != 0xFF);
                         });
            if (shows_unknown != 0) return false;
        }
    }
    return true;
}
