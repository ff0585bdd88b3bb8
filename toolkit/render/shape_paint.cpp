// SPDX-License-Identifier: MIT
// Shapes painted on a drawable: the blend of the cached plan over the
// backdrop the repaint's layers give, or over what is read back where
// they cannot give it, and the put, with the drawable's size learned
// once a repaint (RepaintScope).
#include "toolkit/render/shape_paint.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "toolkit/render/atlas.h"
#include "toolkit/render/inside_strips.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/x_error_trap.h"

SpritePainter sprite_painter_for_testing = nullptr;

namespace {

// Wraps 0x00RRGGBB words in an image and puts it; the words stay ours.
// In a limited repaint (`limit` not null) only what lies in its areas is
// put, one piece an area. Words the program worked out from what it drew
// itself (`kept`) come again, repaint after repaint: they are sent once
// and then copied on the server (atlas.h), the GC's clip keeping a copy
// within a limited repaint's areas. Words blended over a read-back are
// not kept.
bool put_words(Display* display, Drawable drawable, GC gc, std::uint32_t* words, int width,
               int height, int x, int y, const ShapeState::Damage* limit, bool kept) {
    if (kept && atlas_put(display, drawable, gc, words, static_cast<std::size_t>(width), width,
                          height, x, y))
        return true;
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(words), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    image->byte_order = LSBFirst;
    if (limit == nullptr || limit->count == 0) {
        XPutImage(display, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    } else {
        const Rect whole = Rect::sized(x, y, width, height);
        for (int i = 0; i < limit->count; ++i) {
            const Rect r = intersect(whole, limit->areas[i]);
            if (r.empty()) continue;
            XPutImage(display, drawable, gc, image, r.x0 - x, r.y0 - y, r.x0, r.y0,
                      static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
        }
    }
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
    return true;
}

// The same for a kept part's words, which its content id stands for: the
// atlas finds them by that id and keeps no copy of them (`words` are the
// repaint's own, put only when the atlas does not hold them).
bool put_known_words(Display* display, Drawable drawable, GC gc, std::uint64_t content,
                     std::uint32_t* words, int width, int height, int x, int y,
                     const ShapeState::Damage* limit) {
    if (atlas_put_known(display, drawable, gc, content, words, static_cast<std::size_t>(width),
                        width, height, x, y))
        return true;
    return put_words(display, drawable, gc, words, width, height, x, y, limit, false);
}

// The areas a put on the drawable keeps to: those of a limited repaint
// of the window whose background is known; none elsewhere.
const ShapeState::Damage* put_limit(const ShapeState& s, Drawable drawable) {
    return repaint_limited(s) && drawable == s.background.window ? &s.damage : nullptr;
}

// Puts rows `rows` of a kept part, recorded as layer `layer`: copied from
// the atlas, which holds the words of a part put again by their id, or,
// where it does not (it had no room, or cannot be used), from its words,
// blended again for a part put again.
bool put_kept(ShapeState& s, Display* display, Drawable drawable, GC gc, const PixelFormat& format,
              std::size_t layer, RowSpan rows) {
    const ShapeState::Layer& l = s.drawn.layers[layer];
    const int width = l.area.width(), height = rows.end - rows.first;
    const int x = l.area.x0, y = l.area.y0 + rows.first;
    const std::uint64_t content = l.content;
    if (l.offset == ShapeState::Layer::no_words) {
        if (atlas_put_known(display, drawable, gc, content, nullptr,
                            static_cast<std::size_t>(width), width, height, x, y))
            return true;
        if (!blend_part_again(s, format, layer)) return false;
    }
    std::uint32_t* words = s.drawn.words.data() + s.drawn.layers[layer].offset +
                           static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width);
    return put_known_words(display, drawable, gc, content, words, width, height, x, y,
                           put_limit(s, drawable));
}

// The blend and put buffer for images that are not 32-bit LSBFirst:
// grown to the largest part seen and kept, so a repaint allocates nothing.
std::vector<std::uint32_t>& blend_buffer() {
    static std::vector<std::uint32_t> buffer;
    return buffer;
}

bool direct_words(const XImage* image) {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           std::endian::native == std::endian::little;
}

}  // namespace

namespace {

// Records for the shapes after it what a put of rows [rows.first,
// rows.end) of the plan applied to `area` (sprite coordinates; its
// 0x00RRGGBB words `stride` apart, its corner put at (x, y)) leaves: the
// blended ring as pixels, the opaque inside as fills of one colour. The
// other words went back as they were, and what was known of them holds.
void note_plan_put(ShapeState& s, Drawable drawable, GC gc, const PixelFormat& format,
                   const ShapePlan& plan, const Rect& area, bool with_fills,
                   const std::uint32_t* words, std::size_t stride, RowSpan rows, int x, int y) {
    const Rect put{area.x0, area.y0 + rows.first, area.x1, area.y0 + rows.end};
    const int dx = x - area.x0, dy = y - area.y0;
    for (const ShapePart& part : plan.parts) {
        const Rect r = intersect(put, Rect::sized(part.x, part.y, part.width, part.height));
        if (r.empty()) continue;
        const std::uint32_t* first = words + static_cast<std::size_t>(r.y0 - area.y0) * stride +
                                     static_cast<std::size_t>(r.x0 - area.x0);
        note_put_words(s, drawable, gc, format, first, stride, r.moved(dx, dy));
    }
    if (!with_fills) return;
    for (const ShapeFill& fill : plan.fills) {
        const Rect r = intersect(put, Rect::sized(fill.x, fill.y, fill.width, fill.height));
        if (!r.empty())
            note_solid_fill(s, drawable, gc, r.moved(dx, dy), format.to_pixel(fill.color));
    }
}

// Puts rows [rows.first, rows.end) of the blended 0x00RRGGBB words of the
// plan applied to `area`, `width` words a row, with its corner at (x, y),
// and records them; on a visual that is not rgb888 the words are
// converted to its pixels in place first. `kept` as for put_words.
bool put_blended(ShapeState& s, Display* display, Drawable drawable, GC gc,
                 const PixelFormat& format, const ShapePlan& plan, const Rect& area,
                 bool with_fills, std::uint32_t* words, RowSpan rows, int x, int y, bool kept) {
    if (rows.first >= rows.end) return true;
    const int width = area.width();
    std::uint32_t* changed =
        words + static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width);
    std::uint32_t* end =
        words + static_cast<std::size_t>(rows.end) * static_cast<std::size_t>(width);
    note_plan_put(s, drawable, gc, format, plan, area, with_fills, words,
                  static_cast<std::size_t>(width), rows, x, y);
    if (!repaint_reaches(s, drawable, Rect{x, y + rows.first, x + width, y + rows.end}))
        return true;
    if (!format.rgb888) {
        for (std::uint32_t* w = changed; w != end; ++w) *w = format.to_pixel(*w);
    }
    return put_words(display, drawable, gc, changed, width, rows.end - rows.first, x,
                     y + rows.first, put_limit(s, drawable), kept);
}

// Applies the plan to the image read back under the sprite rectangle
// `area` and puts the rows it changed back at (cx, cy) and below; the
// image is destroyed. A 32-bit LSBFirst image of 0x00RRGGBB pixels is
// worked on in place and put back as it is, which saves a copy; any other
// layout or pixel format is converted into the shared buffer first, and
// back for the put.
bool apply_and_put(ShapeState& s, Display* display, Drawable drawable, GC gc,
                   const PixelFormat& format, const ShapePlan& plan, XImage* image,
                   const Rect& area, int cx, int cy, bool with_fills) {
    const int width = area.x1 - area.x0;
    const int height = area.y1 - area.y0;
    if (format.rgb888 && direct_words(image)) {
        auto* words = reinterpret_cast<std::uint32_t*>(image->data);
        const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line) / 4;
        const RowSpan rows = apply_shape_plan(plan, area, words, stride, with_fills);
        if (rows.first < rows.end) {
            note_plan_put(s, drawable, gc, format, plan, area, with_fills, words, stride, rows, cx,
                          cy);
            XPutImage(display, drawable, gc, image, 0, rows.first, cx, cy + rows.first,
                      static_cast<unsigned>(width), static_cast<unsigned>(rows.end - rows.first));
        }
        XDestroyImage(image);
        return true;
    }
    std::vector<std::uint32_t>& buffer = blend_buffer();
    const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (buffer.size() < needed) buffer.resize(needed);
    for (int row = 0; row < height; ++row) {
        std::uint32_t* out =
            buffer.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int i = 0; i < width; ++i) {
            out[i] = format.to_word(static_cast<std::uint32_t>(XGetPixel(image, i, row)));
        }
    }
    XDestroyImage(image);
    const RowSpan rows =
        apply_shape_plan(plan, area, buffer.data(), static_cast<std::size_t>(width), with_fills);
    return put_blended(s, display, drawable, gc, format, plan, area, with_fills, buffer.data(),
                       rows, cx, cy, false);
}

// The drawable's size is learned once per RepaintScope (see ShapeState). A
// size that went stale within the scope shows itself safely: a window
// that shrank makes the read-back fail, and we ask again and retry once;
// one that grew sends Expose, whose repaint learns the new size in a scope
// of its own.
using DrawableSize = ShapeState::DrawableSize;

bool refresh_size(ShapeState& s, Display* display, Drawable drawable) {
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gborder = 0, gdepth = 0;
    if (!XGetGeometry(display, drawable, &root, &gx, &gy, &gw, &gh, &gborder, &gdepth)) {
        s.scope.size = DrawableSize{};
        return false;
    }
    s.scope.size = DrawableSize{drawable, static_cast<int>(gw), static_cast<int>(gh)};
    return true;
}

// The size a scope starts from: for the window whose frame is retained,
// what its StructureNotify events have said (no round trip); for any
// other drawable, the server's answer. Not `fresh` when it came from the
// events, so a read-back it makes fail asks the server and retries.
bool learn_size(ShapeState& s, Display* display, Drawable drawable, bool& fresh) {
    if (s.scope.window_frame == nullptr) {
        fresh = true;
        return refresh_size(s, display, drawable);
    }
    const RetainedFrame& frame = *s.scope.window_frame;
    if (s.scope.open > 0 && frame.known_window == drawable && frame.tracked &&
        frame.known_width > 0 && frame.known_height > 0) {
        s.scope.size = DrawableSize{drawable, frame.known_width, frame.known_height};
        fresh = false;
        return true;
    }
    if (s.scope.open > 0 && frame.pixmap != 0 && frame.pixmap == drawable) {
        // The frame's own pixmap: its size is the one it was made with.
        s.scope.size = DrawableSize{drawable, frame.width, frame.height};
        fresh = true;
        return true;
    }
    fresh = true;
    return refresh_size(s, display, drawable);
}

Rect clip_to_known_size(const ShapeState& s, int left, int top, int width, int height) {
    return intersect(Rect::sized(left, top, width, height),
                     Rect{0, 0, s.scope.size.width, s.scope.size.height});
}

// One part's pixels as read back, and where they came from.
struct PartImage {
    XImage* image = nullptr;
    Rect at;    // drawable coordinates
    Rect area;  // the same in sprite coordinates
};

// What is read back of the shape whose sprite corner is at (left, top),
// clipped to `clip`: its visible box in one piece when the plan says so
// and `whole` allows it, or each part of the ring by itself.
int place_reads(const ShapePlan& plan, int left, int top, const Rect& clip,
                PartImage (&out)[max_shape_parts], bool whole) {
    int count = 0;
    auto place = [&](int x, int y, int width, int height) {
        const Rect at =
            intersect(clip, Rect{left + x, top + y, left + x + width, top + y + height});
        if (!at.empty())
            out[count++] =
                PartImage{nullptr, at, {at.x0 - left, at.y0 - top, at.x1 - left, at.y1 - top}};
    };
    if (whole && plan.read_whole) {
        const ShapePart& v = plan.visible;
        if (v.width > 0 && v.height > 0) place(v.x, v.y, v.width, v.height);
        return count;
    }
    for (const ShapePart& part : plan.parts) place(part.x, part.y, part.width, part.height);
    return count;
}

void destroy_images(PartImage* images, int count) {
    for (int i = 0; i < count; ++i) {
        if (images[i].image != nullptr) XDestroyImage(images[i].image);
        images[i].image = nullptr;
    }
}

// Reads back every placed part; false (nothing left allocated) as soon as
// one cannot be read.
bool read_parts(ShapeState& s, Display* display, Drawable drawable, PartImage* images, int count) {
    for (int i = 0; i < count; ++i) {
        ++s.counts.read_backs;
        const Rect& at = images[i].at;
        images[i].image =
            XGetImage(display, drawable, at.x0, at.y0, static_cast<unsigned>(at.x1 - at.x0),
                      static_cast<unsigned>(at.y1 - at.y0), AllPlanes, ZPixmap);
        if (images[i].image == nullptr) {
            destroy_images(images, i);
            return false;
        }
    }
    return true;
}

// Reads back the parts of the shape whose sprite corner is at (left,
// top) that lie on the drawable. False when the drawable's size cannot be
// had; otherwise `clip` is the sprite's part on the drawable, and `read`
// tells whether the parts' pixels are in `images` (false when the window
// cannot be read: unmapped, partly off the screen).
bool read_back(ShapeState& s, Display* display, Drawable drawable, const ShapePlan& plan, int left,
               int top, Rect& clip, PartImage (&images)[max_shape_parts], int& count, bool& read) {
    // Reading back an unmapped window, or one partly off the screen, is a
    // BadMatch, which the default handler would turn into the end of the
    // program.
    XErrorTrap trap(display, XErrorTrap::ReplyBound{});
    bool fresh = false;
    if (s.scope.open == 0 || s.scope.size.drawable != drawable) {
        if (!learn_size(s, display, drawable, fresh)) return false;
    } else if (s.scope.size.unreadable) {
        fresh = true;  // an earlier shape of this scope asked already
    }
    for (;;) {
        clip = clip_to_known_size(s, left, top, plan.width, plan.height);
        count = 0;
        read = false;
        if (clip.empty()) break;
        count = place_reads(plan, left, top, clip, images, true);
        read = read_parts(s, display, drawable, images, count);
        if (read || fresh) break;
        if (!refresh_size(s, display, drawable)) return false;
        fresh = true;
        s.scope.size.unreadable = true;  // until the retry reads
    }
    if (read) s.scope.size.unreadable = false;
    if (s.scope.open == 0) s.scope.size = DrawableSize{};
    return true;
}

// The inside, when its bands lie one below the other across the same
// columns, as a plan makes them: each box the repaint reaches takes it by
// copies from the inside's strip on the server (inside_strips.h), one for
// each strip's width, or by filling the bands it reaches, whichever takes
// fewer requests (a crosshair's row, wide and low, reaches few bands and
// many strips' widths), and by the fills where no strip can be had. The
// layers are told each band. False, with nothing sent or told, for bands
// laid out otherwise.
bool copy_inside(ShapeState& s, Display* display, Drawable drawable, GC gc,
                 const PixelFormat& format, const ShapePlan& plan, int left, int top,
                 const Rect& clip) {
    static std::vector<InsideBand> bands;
    bands.clear();
    const ShapeFill& first = plan.fills.front();
    int end = first.y;
    for (const ShapeFill& fill : plan.fills) {
        if (fill.x != first.x || fill.width != first.width || fill.y != end) return false;
        bands.push_back(
            InsideBand{fill.height, static_cast<std::uint32_t>(format.to_pixel(fill.color))});
        end = fill.y + fill.height;
    }
    const Rect inside{left + first.x, top + first.y, left + first.x + first.width, top + end};
    const Rect at = intersect(clip, inside);
    if (at.empty()) return true;
    auto band_in = [&](const Rect& r, std::size_t i) {
        const ShapeFill& fill = plan.fills[i];
        return intersect(r, Rect{r.x0, top + fill.y, r.x1, top + fill.y + fill.height});
    };
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Rect band = band_in(at, i);
        if (!band.empty()) note_solid_fill(s, drawable, gc, band, bands[i].pixel);
    }
    if (!repaint_reaches(s, drawable, at)) return true;
    // Each box of a limited repaint by itself (the GC's clip keeps every
    // request to the boxes), the whole of it otherwise.
    const ShapeState::Damage* limit = put_limit(s, drawable);
    const int boxes = limit != nullptr ? limit->count : 1;
    XGCValues saved;
    XGetGCValues(display, gc, GCForeground | GCGraphicsExposures, &saved);  // Xlib's own copy
    // A copy from a pixmap never needs an exposure event: none is asked
    // for (a GC that asks is put back afterwards).
    if (saved.graphics_exposures) XSetGraphicsExposures(display, gc, False);
    Pixmap strip = 0;
    for (int k = 0; k < boxes; ++k) {
        const Rect part = limit != nullptr ? intersect(at, limit->areas[k]) : at;
        if (part.empty()) continue;
        int reached = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) reached += !band_in(part, i).empty();
        const int copies = (part.width() + inside_strip_width - 1) / inside_strip_width;
        if (2 * reached >= copies && strip == 0)
            strip = inside_strip(display, bands.data(), bands.size());
        if (2 * reached >= copies && strip != 0) {
            for (int x = part.x0; x < part.x1; x += inside_strip_width) {
                const int width = std::min(inside_strip_width, part.x1 - x);
                XCopyArea(display, strip, drawable, gc, 0, part.y0 - inside.y0,
                          static_cast<unsigned>(width), static_cast<unsigned>(part.height()), x,
                          part.y0);
            }
            continue;
        }
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const Rect band = band_in(part, i);
            if (band.empty()) continue;
            XSetForeground(display, gc, bands[i].pixel);
            XFillRectangle(display, drawable, gc, band.x0, band.y0,
                           static_cast<unsigned>(band.width()),
                           static_cast<unsigned>(band.height()));
        }
    }
    XSetForeground(display, gc, saved.foreground);
    if (saved.graphics_exposures) XSetGraphicsExposures(display, gc, True);
    return true;
}

// The opaque inside of the shape, drawn without a read-back: by
// copy_inside, or else one rectangle per run of rows of one colour;
// nothing when the put of the whole visible box (`put_whole`) carried it. The shared GC's
// foreground is put back afterwards, since the next drawing call may rely on it.
void fill_inside(ShapeState& s, Display* display, Drawable drawable, GC gc,
                 const PixelFormat& format, const ShapePlan& plan, int left, int top,
                 const Rect& clip, bool put_whole) {
    if (put_whole || plan.fills.empty()) return;
    if (copy_inside(s, display, drawable, gc, format, plan, left, top, clip)) return;
    XGCValues saved;
    XGetGCValues(display, gc, GCForeground, &saved);  // Xlib's own copy: no round trip
    for (const ShapeFill& fill : plan.fills) {
        const Rect at =
            intersect(clip, Rect{left + fill.x, top + fill.y, left + fill.x + fill.width,
                                 top + fill.y + fill.height});
        if (at.empty()) continue;
        const unsigned long pixel = format.to_pixel(fill.color);
        note_solid_fill(s, drawable, gc, at, pixel);
        if (!repaint_reaches(s, drawable, at)) continue;
        XSetForeground(display, gc, pixel);
        XFillRectangle(display, drawable, gc, at.x0, at.y0, static_cast<unsigned>(at.x1 - at.x0),
                       static_cast<unsigned>(at.y1 - at.y0));
    }
    XSetForeground(display, gc, saved.foreground);
}

// Blends the shape whose sprite corner is at (left, top) over the
// backdrop the open repaint's layers give, and puts it, with no read-back;
// the answer is whether every put was made. Empty, with nothing sent,
// when the layers cannot give it: no repaint is recording, the window's
// size or readability is in doubt, or some of the backdrop shows where
// the repaint has not drawn or drew what it does not know pixel by pixel.
// All parts are composed before any is put, as all are read before any is
// put. Only the ring is blended, part by part, and the inside filled,
// even for a shape whose read-back takes its visible box whole: with
// nothing to wait for, that saves blending and sending the inside's
// pixels. A part that repeats the last repaint's (the same plan, place and
// backdrop layers) is put from that repaint's words.
std::optional<bool> blend_over_layers(ShapeState& s, Display* display, Drawable drawable, GC gc,
                                      const PixelFormat& format, const ShapePlan& plan, int left,
                                      int top) {
    if (s.scope.open == 0 || drawable != s.background.window) return std::nullopt;
    if (s.scope.size.drawable != drawable) {
        bool fresh = false;
        if (!learn_size(s, display, drawable, fresh)) return std::nullopt;
    }
    if (s.scope.size.unreadable) return std::nullopt;
    const Rect clip = clip_to_known_size(s, left, top, plan.width, plan.height);
    if (clip.empty()) return std::nullopt;
    PartImage parts[max_shape_parts];
    const int count = place_reads(plan, left, top, clip, parts, false);
    // Per part: the last repaint's part it repeats (whose words the atlas
    // holds: nothing is composed or blended), or where its backdrop is
    // composed; and whether it is kept for the next repaint. A kept part's
    // backdrop is composed, and blended, in drawn.words, where its words
    // are recorded; other parts' in drawn.backdrop.
    const ShapeState::PartMemo* again[max_shape_parts] = {};
    std::size_t items[max_shape_parts] = {}, item_ends[max_shape_parts] = {};
    bool kept[max_shape_parts] = {};
    std::size_t offsets[max_shape_parts + 1] = {0};
    std::size_t reserved[max_shape_parts] = {};
    const std::size_t items_before = s.parts.items.size();
    const std::size_t text_before = s.parts.text.size();
    for (int i = 0; i < count; ++i) {
        const Rect& at = parts[i].at;
        const std::size_t area =
            static_cast<std::size_t>(at.width()) * static_cast<std::size_t>(at.height());
        offsets[i + 1] = offsets[i];
        bool comparable = false;
        if (format.rgb888 && clipped_by_gc(s, gc, at) == at) {
            items[i] = note_backdrop(s, drawable, at, comparable);
            item_ends[i] = s.parts.items.size();
            kept[i] = comparable;
            if (comparable) again[i] = last_part(s, plan.params, drawable, at, items[i]);
        }
        if (again[i] != nullptr) continue;
        // Parts put again below it from the atlas, whose words its
        // backdrop takes, are blended again first.
        if (!kept_words_under(s, drawable, format, at)) {
            drop_backdrops(s, items_before, text_before);
            return std::nullopt;
        }
        bool all_known = false;
        const std::uint32_t* words = nullptr;
        if (kept[i]) {
            reserved[i] = reserve_words(s, area);
            std::uint32_t* out = s.drawn.words.data() + reserved[i];
            compose_backdrop_into(s, drawable, format, at, out, all_known);
            words = out;
        } else {
            offsets[i + 1] += area;
            words = compose_backdrop(s, drawable, format, at, offsets[i], all_known);
        }
        if (!all_known && !backdrop_suffices(plan, parts[i].area, words)) {
            drop_backdrops(s, items_before, text_before);
            return std::nullopt;
        }
    }
    bool put = true;
    for (int i = 0; i < count; ++i) {
        const Rect& at = parts[i].at;
        const int width = at.width();
        if (again[i] == nullptr) ++s.counts.parts_blended;
        if (!kept[i]) {
            std::uint32_t* words = s.drawn.backdrop.data() + offsets[i];
            const RowSpan rows = apply_shape_plan(plan, parts[i].area, words,
                                                  static_cast<std::size_t>(width), false);
            put = put_blended(s, display, drawable, gc, format, plan, parts[i].area, false, words,
                              rows, at.x0, at.y0, true) &&
                  put;
            continue;
        }
        // Kept for the next repaint: recorded as the pixels of the whole
        // part (rows the blend left as they were hold their backdrop,
        // which is what the window holds there).
        RowSpan rows;
        std::size_t offset = ShapeState::Layer::no_words;
        if (again[i] != nullptr) {
            ++s.counts.parts_put_again;
            rows = RowSpan{again[i]->rows_first, again[i]->rows_end};
        } else {
            offset = reserved[i];
            rows = apply_shape_plan(plan, parts[i].area, s.drawn.words.data() + offset,
                                    static_cast<std::size_t>(width), false);
        }
        std::uint64_t content = 0;
        const std::size_t layer = note_part(s, plan.params, drawable, at, parts[i].area, offset,
                                            again[i], rows, items[i], item_ends[i], content);
        if (rows.first < rows.end &&
            repaint_reaches(s, drawable, Rect{at.x0, at.y0 + rows.first, at.x1, at.y0 + rows.end}))
            put = put_kept(s, display, drawable, gc, format, layer, rows) && put;
    }
    fill_inside(s, display, drawable, gc, format, plan, left, top, clip, false);
    return put;
}

}  // namespace

PixelFormat pixel_format(Display* display) {
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    return PixelFormat::from_masks(static_cast<std::uint32_t>(visual->red_mask),
                                   static_cast<std::uint32_t>(visual->green_mask),
                                   static_cast<std::uint32_t>(visual->blue_mask));
}

bool visual_supports_sprites(Display* display) {
    const int screen = DefaultScreen(display);
    return DefaultVisual(display, screen)->c_class == TrueColor &&
           DefaultDepth(display, screen) >= 24;
}

// Each outermost scope starts and ends with no size known, so neither a
// size from before it nor one of its own outlives it.
RepaintScope::RepaintScope(ShapeState& state, const RetainedFrame& frame) : state_(state) {
    if (state_.scope.open++ > 0) return;
    hold_rounded_setting(true);
    state_.scope.size = DrawableSize{};
    start_layers(state_);
    state_.scope.window_frame = &frame;
}

RepaintScope::RepaintScope() : RepaintScope(detached_shape_state(), detached_retained_frame()) {}

RepaintScope::~RepaintScope() {
    if (--state_.scope.open > 0) return;
    hold_rounded_setting(false);
    end_limited_repaint(state_);
    end_layers(state_);
    state_.scope.size = DrawableSize{};
    state_.scope.window_frame = nullptr;
}

// --- public: the shaded box ------------------------------------------------------

ShapeParams sprite_params(int width, int height, const SpriteLook& look) {
    ShapeParams params;
    params.width = width;
    params.height = height;
    params.radius = std::min(look.radius, std::min(width, height) >> 1);
    params.border_width = style_metrics.panel_border_width;
    params.shadow_offset = style_metrics.shadow_offset;
    params.shadow_blur = style_metrics.shadow_blur;
    params.shadow_opacity = look.shadow_factor * style_metrics.shadow_alpha;
    params.top_color = look.top_color;
    params.bottom_color = look.bottom_color;
    params.border_color = look.border_color;
    params.backdrop = look.backdrop.value_or(style_metrics.backdrop_rgb);
    return params;
}

bool paint_rounded_sprite(const DrawTarget& target, const Rect& box, const SpriteLook& look) {
    const int w = box.width(), h = box.height();
    if (w <= 2 || h <= 2) return false;
    if (!visual_supports_sprites(target.display)) return false;
    const ShapeParams params = sprite_params(w, h, look);
    if (DrawList* list = target.state().record_into) {
        const ShapePlan& plan = cached_shape(params);
        DrawOp op;
        op.kind = DrawKind::shape;
        op.geometry[0] = box.x0, op.geometry[1] = box.y0;
        op.geometry[2] = box.x1, op.geometry[3] = box.y1;
        op.box = Rect::sized(box.x0 - plan.margin, box.y0 - plan.margin, plan.width, plan.height);
        append_draw_op(*list, op, {}, nullptr, 0, &params);
        return true;
    }
    return paint_shape(target, box, params);
}

bool paint_shape(const DrawTarget& target, const Rect& box, const ShapeParams& params) {
    Display* display = target.display;
    const Drawable drawable = target.drawable;
    GC gc = target.gc;
    const int x0 = box.x0, y0 = box.y0;
    const ShapePlan& plan = cached_shape(params);
    const int left = x0 - plan.margin;
    const int top = y0 - plan.margin;
    ShapeState& state = target.state();
    if (sprite_painter_for_testing != nullptr) {
        note_drawn(state, drawable, Rect::sized(left, top, plan.width, plan.height));
        return sprite_painter_for_testing(display, drawable, gc, params, x0, y0);
    }
    const PixelFormat format = pixel_format(display);
    if (const std::optional<bool> put =
            blend_over_layers(state, display, drawable, gc, format, plan, left, top)) {
        return *put;
    }

    Rect clip;
    PartImage images[max_shape_parts];
    int count = 0;
    bool read = false;
    if (!read_back(state, display, drawable, plan, left, top, clip, images, count, read))
        return false;
    if (clip.empty()) return true;  // wholly outside: nothing to send
    if (read) {
        bool put = true;
        for (int i = 0; i < count; ++i) {
            put =
                apply_and_put(state, display, drawable, gc, format, plan, images[i].image,
                              images[i].area, images[i].at.x0, images[i].at.y0, plan.read_whole) &&
                put;
        }
        fill_inside(state, display, drawable, gc, format, plan, left, top, clip, plan.read_whole);
        return put;
    }
    RoundedSprite opaque = rasterize_opaque_sprite(params);
    note_drawn(state, drawable,
               Rect::sized(x0 - opaque.margin, y0 - opaque.margin, opaque.width, opaque.height));
    if (!format.rgb888) {
        for (std::uint32_t& w : opaque.pixels) w = format.to_pixel(w);
    }
    return put_words(display, drawable, gc, opaque.pixels.data(), opaque.width, opaque.height,
                     x0 - opaque.margin, y0 - opaque.margin, nullptr, true);
}

bool paint_rounded_sprite(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1,
                          int y1, int radius, Rgb top_color, Rgb bottom_color, Rgb border_color,
                          double shadow_factor, std::optional<Rgb> backdrop) {
    return paint_rounded_sprite(
        DrawTarget{display, drawable, gc}, Rect{x0, y0, x1, y1},
        SpriteLook{radius, top_color, bottom_color, border_color, shadow_factor, backdrop});
}
