#include "toolkit/render/shapes.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "toolkit/render/pixel_format.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/text.h"
#include "toolkit/render/x_error_trap.h"

SpriteFillRect last_sprite_fill;
bool panel_sprite_drawn = false;
SpritePainter sprite_painter_for_testing = nullptr;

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
void record_rings(Drawable drawable, const ShapePlan& plan, int left, int top) {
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

namespace {

// X arc angles are in 1/64 degree.
constexpr int deg0 = 0;
constexpr int deg90 = 90 * 64;
constexpr int deg180 = 180 * 64;
constexpr int deg270 = 270 * 64;

// Past this many distinct shapes the cache is dropped whole: a repaint
// only ever needs a handful, so growth means sizes are churning.
constexpr std::size_t sprite_cache_limit = 1024;

constexpr double darken_mix = 0.22;

int round_channel(double value) { return static_cast<int>(std::lround(value)); }

Rgb tint(Rgb c) {
    const double m = style_metrics.highlight_mix;
    return Rgb{round_channel(c.red + (255 - c.red) * m), round_channel(c.green + (255 - c.green) * m),
               round_channel(c.blue + (255 - c.blue) * m)};
}

Rgb shade(Rgb c) {
    const double m = style_metrics.shade_mix;
    return Rgb{round_channel(c.red - c.red * m), round_channel(c.green - c.green * m),
               round_channel(c.blue - c.blue * m)};
}

Rgb darken(Rgb c) {
    return Rgb{round_channel(c.red - c.red * darken_mix), round_channel(c.green - c.green * darken_mix),
               round_channel(c.blue - c.blue * darken_mix)};
}

Rgb mix_towards(Rgb from, Rgb to, double u) {
    return Rgb{round_channel(from.red + (to.red - from.red) * u),
               round_channel(from.green + (to.green - from.green) * u),
               round_channel(from.blue + (to.blue - from.blue) * u)};
}

std::uint32_t pack(int alpha, Rgb c) {
    return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(c.red & 0xFF) << 16) |
           (static_cast<std::uint32_t>(c.green & 0xFF) << 8) | static_cast<std::uint32_t>(c.blue & 0xFF);
}

int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// --- sprite cache ------------------------------------------------------------

struct ShapeParamsHash {
    std::size_t operator()(const ShapeParams& p) const noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&h](std::uint64_t v) {
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 33;
        };
        auto mix_rgb = [&mix](Rgb c) {
            mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.red)) << 32) ^
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.green)) << 16) ^
                static_cast<std::uint32_t>(c.blue));
        };
        mix(static_cast<std::uint32_t>(p.width));
        mix(static_cast<std::uint32_t>(p.height));
        mix(static_cast<std::uint32_t>(p.radius));
        mix(static_cast<std::uint32_t>(p.border_width));
        mix(static_cast<std::uint32_t>(p.shadow_offset));
        mix(static_cast<std::uint32_t>(p.shadow_blur));
        // -0.0 == 0.0, so both must hash alike.
        const double opacity = p.shadow_opacity == 0.0 ? 0.0 : p.shadow_opacity;
        mix(std::bit_cast<std::uint64_t>(opacity));
        mix_rgb(p.top_color);
        mix_rgb(p.bottom_color);
        mix_rgb(p.border_color);
        mix_rgb(p.backdrop);
        return static_cast<std::size_t>(h);
    }
};

using SpriteCache = std::unordered_map<ShapeParams, ShapePlan, ShapeParamsHash>;

SpriteCache& sprite_cache() {
    static SpriteCache cache;
    return cache;
}

// --- rasteriser --------------------------------------------------------------

int sprite_margin(const ShapeParams& p) {
    return p.shadow_opacity > 0 ? std::abs(p.shadow_offset) + p.shadow_blur + 2 : 2;
}

// Signed distance to a rounded box from the per-axis terms; negative inside.
double rounded_distance(double qx, double q, double r) {
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(q, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, q), 0.0) - r;
}

double smoothstep(double s) {
    if (s <= 0) return 0;
    if (s >= 1) return 1;
    return s * s * (3 - 2 * s);
}

// What both variants need of one pixel outside the inner fast path.
struct PixelCover {
    double coverage;  // of the box, 0..1
    double shadow;    // shadow alpha under it
    Rgb color;        // row colour, blended towards the border near the edge
};

struct Geometry {
    const ShapeParams& p;
    int margin;
    double hw, hh;
    double blur;

    explicit Geometry(const ShapeParams& params)
        : p(params),
          margin(sprite_margin(params)),
          hw(params.width / 2.0),
          hh(params.height / 2.0),
          blur(params.shadow_blur > 0 ? params.shadow_blur : 1) {}

    bool inner(int x, int y) const {
        const int r = p.radius, bw = p.border_width, w = p.width, h = p.height;
        return r < x && x < w - r - 1 && bw < y && y < h - bw - 1 && bw < x && x < w - bw - 1;
    }

    PixelCover cover(int x, int y, Rgb row_color) const {
        const double r = p.radius;
        const double qx = std::abs(x + 0.5 - hw) - (hw - r);
        double shadow = 0;
        if (p.shadow_opacity > 0) {
            // The shadow is the box moved down, not sideways.
            const double qs = std::abs(y - p.shadow_offset + 0.5 - hh) - (hh - r);
            const double s = 0.5 - rounded_distance(qx, qs, r) / blur;
            shadow = p.shadow_opacity * smoothstep(s);
        }
        const double qy = std::abs(y + 0.5 - hh) - (hh - r);
        const double d = rounded_distance(qx, qy, r);
        const double c = std::clamp(0.5 - d, 0.0, 1.0);
        Rgb color = row_color;
        const int bw = p.border_width;
        if (c > 0 && bw > 0 && d > -bw) {
            color = mix_towards(color, p.border_color, std::clamp((d + bw) / bw, 0.0, 1.0));
        }
        return PixelCover{c, shadow, color};
    }
};

std::vector<Rgb> row_colors(const ShapeParams& p, int margin, int sprite_height) {
    std::vector<Rgb> rows(static_cast<std::size_t>(sprite_height));
    for (int k = 0; k < sprite_height; ++k) {
        const int y = k - margin;
        const double t = p.height < 2 ? 0.0 : std::clamp(y / double(p.height - 1), 0.0, 1.0);
        rows[static_cast<std::size_t>(k)] = mix_towards(p.top_color, p.bottom_color, t);
    }
    return rows;
}

RoundedSprite empty_sprite(const ShapeParams& p) {
    RoundedSprite sprite;
    sprite.params = p;
    sprite.margin = sprite_margin(p);
    sprite.width = p.width + 2 * sprite.margin;
    sprite.height = p.height + 2 * sprite.margin;
    sprite.pixels.assign(static_cast<std::size_t>(sprite.width) * static_cast<std::size_t>(sprite.height), 0);
    return sprite;
}

// Wraps 0x00RRGGBB words in an image and puts it; the words stay ours.
bool put_words(Display* display, Drawable drawable, GC gc, std::uint32_t* words, int width,
               int height, int x, int y) {
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(words), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    image->byte_order = LSBFirst;
    XPutImage(display, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
    return true;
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

// Applies the plan to `surface`, the window's words under the sprite
// rectangle `area` (rows `stride` words apart): the parts are blended over
// it and, with `with_fills`, the opaque inside written into it. Answers
// the rows that changed: a shadow left to blend over what the last
// repaint left soon stops changing the window, and rows that would be put
// back as they were read need not be sent.
RowSpan apply_shape_plan(const ShapePlan& plan, const Rect& area, std::uint32_t* surface, std::size_t stride,
                         bool with_fills) {
    RowSpan changed;
    auto row_at = [&](int y, int x) {
        return surface + static_cast<std::size_t>(y - area.y0) * stride + static_cast<std::size_t>(x - area.x0);
    };
    for (const ShapePart& part : plan.parts) {
        const Rect r = intersect(area, Rect{part.x, part.y, part.x + part.width, part.y + part.height});
        if (r.empty()) continue;
        for (int y = r.y0; y < r.y1; ++y) {
            const std::uint32_t* words = plan.words.data() + part.offset +
                                         static_cast<std::size_t>(y - part.y) * static_cast<std::size_t>(part.width) +
                                         static_cast<std::size_t>(r.x0 - part.x);
            if (blend_row_in_place(words, row_at(y, r.x0), r.x1 - r.x0)) changed.add(y - area.y0);
        }
    }
    if (!with_fills) return changed;
    for (const ShapeFill& fill : plan.fills) {
        const Rect r = intersect(area, Rect{fill.x, fill.y, fill.x + fill.width, fill.y + fill.height});
        if (r.empty()) continue;
        for (int y = r.y0; y < r.y1; ++y) {
            std::uint32_t* begin = row_at(y, r.x0);
            std::uint32_t* end = row_at(y, r.x1);
            const bool same = std::all_of(begin, end, [&](std::uint32_t w) { return ((w ^ fill.color) & 0x00FFFFFFu) == 0; });
            std::fill(begin, end, fill.color);
            if (!same) changed.add(y - area.y0);
        }
    }
    return changed;
}

namespace {

// Applies the plan to the image read back under the sprite rectangle
// `area` and puts the rows it changed back at (cx, cy) and below; the
// image is destroyed. A 32-bit LSBFirst image of 0x00RRGGBB pixels is
// worked on in place and put back as it is, which saves a copy; any other
// layout or pixel format is converted into the shared buffer first, and
// back for the put.
bool apply_and_put(Display* display, Drawable drawable, GC gc, const PixelFormat& format,
                   const ShapePlan& plan, XImage* image, const Rect& area, int cx, int cy,
                   bool with_fills) {
    const int width = area.x1 - area.x0;
    const int height = area.y1 - area.y0;
    if (format.rgb888 && direct_words(image)) {
        const RowSpan rows = apply_shape_plan(plan, area, reinterpret_cast<std::uint32_t*>(image->data),
                                        static_cast<std::size_t>(image->bytes_per_line) / 4, with_fills);
        if (rows.first < rows.end) {
            XPutImage(display, drawable, gc, image, 0, rows.first, cx, cy + rows.first, static_cast<unsigned>(width),
                      static_cast<unsigned>(rows.end - rows.first));
        }
        XDestroyImage(image);
        return true;
    }
    std::vector<std::uint32_t>& buffer = blend_buffer();
    const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (buffer.size() < needed) buffer.resize(needed);
    for (int row = 0; row < height; ++row) {
        std::uint32_t* out = buffer.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int i = 0; i < width; ++i) {
            out[i] = format.to_word(static_cast<std::uint32_t>(XGetPixel(image, i, row)));
        }
    }
    XDestroyImage(image);
    const RowSpan rows = apply_shape_plan(plan, area, buffer.data(), static_cast<std::size_t>(width), with_fills);
    if (rows.first >= rows.end) return true;
    if (!format.rgb888) {
        std::uint32_t* changed = buffer.data() + static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width);
        std::uint32_t* end = buffer.data() + static_cast<std::size_t>(rows.end) * static_cast<std::size_t>(width);
        for (std::uint32_t* w = changed; w != end; ++w) *w = format.to_pixel(*w);
    }
    return put_words(display, drawable, gc,
                     buffer.data() + static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width), width,
                     rows.end - rows.first, cx, cy + rows.first);
}

// The size of the drawable being painted on, learned once per frame
// (DrawFrame): asking the server costs a round trip, and a repaint draws
// many shapes. Outside a frame nothing is kept. A size that went stale
// within the frame shows itself safely: a window that shrank makes the
// read-back fail, and we ask again and retry once; one that grew sends
// Expose, whose repaint learns the new size in a frame of its own.
// Main thread only, like the rest of the drawing.
struct DrawableSize {
    Drawable drawable = 0;
    int width = 0;
    int height = 0;
    // Asked afresh after a read-back failed, and failing still: the
    // window cannot be read (partly off the screen), and later shapes of
    // the frame do not ask again.
    bool unreadable = false;
};
DrawableSize known_size;
int open_frames = 0;

bool refresh_size(Display* display, Drawable drawable) {
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gborder = 0, gdepth = 0;
    if (!XGetGeometry(display, drawable, &root, &gx, &gy, &gw, &gh, &gborder, &gdepth)) {
        known_size = DrawableSize{};
        return false;
    }
    known_size = DrawableSize{drawable, static_cast<int>(gw), static_cast<int>(gh)};
    return true;
}

// The size a frame starts from: for the window whose frame is retained,
// what its StructureNotify events have said (no round trip); for any
// other drawable, the server's answer. Not `fresh` when it came from the
// events, so a read-back it makes fail asks the server and retries.
bool learn_size(Display* display, Drawable drawable, bool& fresh) {
    const RetainedFrame& frame = retained_frame();
    if (open_frames > 0 && frame.known_window == drawable && frame.tracked && frame.known_width > 0 && frame.known_height > 0) {
        known_size = DrawableSize{drawable, frame.known_width, frame.known_height};
        fresh = false;
        return true;
    }
    fresh = true;
    return refresh_size(display, drawable);
}

Rect clip_to_known_size(int left, int top, int width, int height) {
    return Rect{std::max(left, 0), std::max(top, 0), std::min(left + width, known_size.width),
                    std::min(top + height, known_size.height)};
}

// One part's pixels as read back, and where they came from.
struct PartImage {
    XImage* image = nullptr;
    Rect at;    // drawable coordinates
    Rect area;  // the same in sprite coordinates
};

// What is read back of the shape whose sprite corner is at (left, top),
// clipped to `clip`: its visible box in one piece, or each part of the
// ring by itself.
int place_reads(const ShapePlan& plan, int left, int top, const Rect& clip,
                PartImage (&out)[max_shape_parts]) {
    int count = 0;
    auto place = [&](int x, int y, int width, int height) {
        const Rect at = intersect(clip, Rect{left + x, top + y, left + x + width, top + y + height});
        if (!at.empty()) out[count++] = PartImage{nullptr, at, {at.x0 - left, at.y0 - top, at.x1 - left, at.y1 - top}};
    };
    if (plan.read_whole) {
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
bool read_parts(Display* display, Drawable drawable, PartImage* images, int count) {
    for (int i = 0; i < count; ++i) {
        const Rect& at = images[i].at;
        images[i].image = XGetImage(display, drawable, at.x0, at.y0, static_cast<unsigned>(at.x1 - at.x0),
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
bool read_back(Display* display, Drawable drawable, const ShapePlan& plan, int left, int top,
               Rect& clip, PartImage (&images)[max_shape_parts], int& count, bool& read) {
    // Reading back an unmapped window, or one partly off the screen, is a
    // BadMatch, which the default handler would turn into the end of the
    // program.
    XErrorTrap trap(display, XErrorTrap::ReplyBound{});
    bool fresh = false;
    if (open_frames == 0 || known_size.drawable != drawable) {
        if (!learn_size(display, drawable, fresh)) return false;
    } else if (known_size.unreadable) {
        fresh = true;  // an earlier shape of this frame asked already
    }
    for (;;) {
        clip = clip_to_known_size(left, top, plan.width, plan.height);
        count = 0;
        read = false;
        if (clip.empty()) break;
        count = place_reads(plan, left, top, clip, images);
        read = read_parts(display, drawable, images, count);
        if (read || fresh) break;
        if (!refresh_size(display, drawable)) return false;
        fresh = true;
        known_size.unreadable = true;  // until the retry reads
    }
    if (read) known_size.unreadable = false;
    if (open_frames == 0) known_size = DrawableSize{};
    return true;
}

// The opaque inside of the shape, filled without a read-back: one
// rectangle per run of rows of one colour. The shared GC's foreground is
// put back afterwards, since the next drawing call may rely on it.
void fill_inside(Display* display, Drawable drawable, GC gc, const PixelFormat& format, const ShapePlan& plan,
                 int left, int top,
                 const Rect& clip) {
    if (plan.read_whole || plan.fills.empty()) return;
    XGCValues saved;
    XGetGCValues(display, gc, GCForeground, &saved);  // Xlib's own copy: no round trip
    for (const ShapeFill& fill : plan.fills) {
        const Rect at = intersect(
            clip, Rect{left + fill.x, top + fill.y, left + fill.x + fill.width, top + fill.y + fill.height});
        if (at.empty()) continue;
        XSetForeground(display, gc, format.to_pixel(fill.color));
        XFillRectangle(display, drawable, gc, at.x0, at.y0, static_cast<unsigned>(at.x1 - at.x0),
                       static_cast<unsigned>(at.y1 - at.y0));
    }
    XSetForeground(display, gc, saved.foreground);
}

PixelFormat pixel_format(Display* display) {
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    return PixelFormat::from_masks(static_cast<std::uint32_t>(visual->red_mask),
                                   static_cast<std::uint32_t>(visual->green_mask),
                                   static_cast<std::uint32_t>(visual->blue_mask));
}

bool visual_supports_sprites(Display* display) {
    const int screen = DefaultScreen(display);
    return DefaultVisual(display, screen)->c_class == TrueColor && DefaultDepth(display, screen) >= 24;
}

// What every radius and inset rule scales: the base radius, or the font
// height when that is larger, at most 40.
int radius_basis(int font_h) { return std::min(std::max(style_metrics.base_radius, font_h), 40); }

int small_control_radius(int font_h) {
    return round_channel(radius_basis(font_h) * style_metrics.radius_scale_small);
}

}  // namespace

// --- public: rules ------------------------------------------------------------

bool rounded_enabled() {
    if (!style_metrics.rounded_style) return false;
    const char* value = std::getenv("BRAMBLE_ROUNDED");
    return value == nullptr || (std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0);
}

int corner_radius(int width, int height, int font_height) {
    const int s = radius_basis(font_height);
    const double factor = (height >= 90 || width >= 300) ? style_metrics.radius_scale_large
                                                         : style_metrics.radius_scale_small;
    const int r = round_channel(s * factor);
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

bool hit_rounded(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_enabled() || radius <= 0) return true;
    const int l = std::min(std::min(x1 - x0, y1 - y0) >> 1, radius);
    const long dx = px - std::clamp(px, x0 + l, std::max(x0 + l, x1 - l));
    const long dy = py - std::clamp(py, y0 + l, std::max(y0 + l, y1 - l));
    return dx * dx + dy * dy <= static_cast<long>(l) * l;
}

// --- public: rasteriser ---------------------------------------------------------

namespace {

// Both variants share the geometry, margin, row colours and the inner fast
// path; they differ in the word of an inner pixel's alpha and of an edge
// pixel.
template <class EdgeWord>
RoundedSprite rasterize_with(const ShapeParams& params, int inner_alpha, EdgeWord edge_word) {
    RoundedSprite sprite = empty_sprite(params);
    const Geometry g(params);
    const std::vector<Rgb> rows = row_colors(params, sprite.margin, sprite.height);
    for (int k = 0; k < sprite.height; ++k) {
        const int y = k - sprite.margin;
        const Rgb row = rows[static_cast<std::size_t>(k)];
        std::uint32_t* out = sprite.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(sprite.width);
        for (int i = 0; i < sprite.width; ++i) {
            const int x = i - sprite.margin;
            out[i] = g.inner(x, y) ? pack(inner_alpha, row) : edge_word(g.cover(x, y, row));
        }
    }
    return sprite;
}

}  // namespace

RoundedSprite rasterize_sprite(const ShapeParams& params) {
    return rasterize_with(params, 255, [](const PixelCover& pc) -> std::uint32_t {
        if (pc.coverage > 0) {
            const double a = pc.shadow * (1 - pc.coverage) + pc.coverage;
            const double f = pc.coverage / a;
            return pack(round_channel(255 * a),
                        Rgb{round_channel(pc.color.red * f), round_channel(pc.color.green * f),
                            round_channel(pc.color.blue * f)});
        }
        return pc.shadow > 0 ? pack(round_channel(255 * pc.shadow), Rgb{}) : 0u;
    });
}

RoundedSprite rasterize_opaque_sprite(const ShapeParams& params) {
    const Rgb b = params.backdrop;
    return rasterize_with(params, 0, [b](const PixelCover& pc) {
        const Rgb behind{round_channel(b.red - b.red * pc.shadow), round_channel(b.green - b.green * pc.shadow),
                         round_channel(b.blue - b.blue * pc.shadow)};
        return pack(0, pc.coverage > 0 ? mix_towards(behind, pc.color, pc.coverage) : behind);
    });
}

// Exact (s*A + d*(255-A))/255 per channel without branches: red and blue
// share one word in 16-bit lanes (255*255 fits), and x/255 is
// (x + 1 + (x >> 8)) >> 8 for every x up to 255*255.
namespace {

#if defined(__GNUC__) && !defined(__clang__)
#define RAVEL_INLINE_BODY inline __attribute__((always_inline))
// The build's -O2 does not vectorise this loop; ask for it here.
#define RAVEL_VECTORISE __attribute__((optimize("O3")))
#else
#define RAVEL_INLINE_BODY inline
#define RAVEL_VECTORISE
#endif

// Answers the bits of the 24-bit colour that changed anywhere in the row,
// so that a caller blending in place can tell whether it changed at all.
RAVEL_INLINE_BODY std::uint32_t blend_words(const std::uint32_t* sprite, const std::uint32_t* dst,
                                            std::uint32_t* out, int count) {
    std::uint32_t changed = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t s = sprite[i];
        const std::uint32_t d = dst[i];
        const std::uint32_t a = s >> 24;
        const std::uint32_t na = 255 - a;
        std::uint32_t rb = (s & 0xFF00FFu) * a + (d & 0xFF00FFu) * na;
        std::uint32_t g = ((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * na;
        rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        g = (g + 1 + (g >> 8)) >> 8;
        const std::uint32_t o = rb | (g << 8);
        changed |= o ^ d;
        out[i] = o;
    }
    return changed & 0x00FFFFFFu;
}

using BlendFn = std::uint32_t (*)(const std::uint32_t*, const std::uint32_t*, std::uint32_t*, int);

RAVEL_VECTORISE std::uint32_t blend_baseline(const std::uint32_t* sprite, const std::uint32_t* dst,
                                             std::uint32_t* out, int count) {
    return blend_words(sprite, dst, out, count);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// Chosen at run time rather than through an ifunc, whose resolver runs
// before the sanitizers' runtimes are up.
RAVEL_VECTORISE __attribute__((target("avx2"))) std::uint32_t blend_avx2(const std::uint32_t* sprite,
                                                                         const std::uint32_t* dst,
                                                                         std::uint32_t* out, int count) {
    return blend_words(sprite, dst, out, count);
}
BlendFn pick_blend() { return __builtin_cpu_supports("avx2") ? blend_avx2 : blend_baseline; }
#else
BlendFn pick_blend() { return blend_baseline; }
#endif

}  // namespace

namespace {

BlendFn chosen_blend() {
    static const BlendFn blend = pick_blend();
    return blend;
}

}  // namespace

void blend_sprite_row(const std::uint32_t* sprite, const std::uint32_t* dst, std::uint32_t* out,
                      int count) {
    chosen_blend()(sprite, dst, out, count);
}

bool blend_row_in_place(const std::uint32_t* sprite, std::uint32_t* row, int count) {
    return chosen_blend()(sprite, row, row, count) != 0;
}

namespace {

// Below this many inside pixels a shape is read back whole (as far as it
// is not transparent): every part costs a round trip of its own, more
// than a small inside saves.
constexpr long split_min_inside = 16384;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long area() const { return empty() ? 0 : long(x1 - x0) * long(y1 - y0); }
};

// The smallest rectangle holding every word that is not fully
// transparent; what lies outside leaves the window as it is.
Box visible_box(const RoundedSprite& s) {
    Box b{s.width, s.height, 0, 0};
    for (int k = 0; k < s.height; ++k) {
        const std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(s.width);
        int first = 0;
        while (first < s.width && row[first] == 0) ++first;
        if (first == s.width) continue;
        int last = s.width - 1;
        while (row[last] == 0) --last;
        b = Box{std::min(b.x0, first), std::min(b.y0, k), std::max(b.x1, last + 1), std::max(b.y1, k + 1)};
    }
    return b.empty() ? Box{} : b;
}

// The rectangle the rasteriser's inner path filled, each row one opaque
// colour; checked word by word, so that a plan never fills a pixel the
// sprite would have blended.
Box opaque_inside(const RoundedSprite& s) {
    const ShapeParams& p = s.params;
    const int bw = p.border_width;
    const int edge = std::max(p.radius, bw);
    const int m = s.margin;
    const Box b{m + edge + 1, m + bw + 1, m + p.width - edge - 1, m + p.height - bw - 1};
    if (b.empty()) return Box{};
    for (int k = b.y0; k < b.y1; ++k) {
        const std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(s.width);
        const std::uint32_t word = row[b.x0];
        if ((word >> 24) != 255) return Box{};
        for (int i = b.x0; i < b.x1; ++i) {
            if (row[i] != word) return Box{};
        }
    }
    return b;
}

void add_part(ShapePlan& plan, const RoundedSprite& s, const Box& b) {
    if (b.empty()) return;
    plan.parts.push_back(ShapePart{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, plan.words.size()});
    for (int k = b.y0; k < b.y1; ++k) {
        const std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(s.width);
        plan.words.insert(plan.words.end(), row + b.x0, row + b.x1);
    }
}

}  // namespace

// Rectangles covering every word of `visible` that is not opaque: rows
// with the same number of runs of such words form a band, and each run
// of a band gives the rectangle of its widest extent (a rounded corner
// becomes its bounding square). Few rectangles, few opaque words.
std::vector<ShapePart> clear_rects(const RoundedSprite& s, const Box& visible) {
    std::vector<ShapePart> out;
    std::vector<std::pair<int, int>> band;  // the band's runs, widest extents
    std::vector<std::pair<int, int>> runs;
    int band_top = visible.y0;
    auto flush = [&](int bottom) {
        for (const auto& [a, b] : band) out.push_back(ShapePart{a, band_top, b - a, bottom - band_top, 0});
        band.clear();
        band_top = bottom;
    };
    for (int k = visible.y0; k < visible.y1; ++k) {
        const std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(s.width);
        runs.clear();
        for (int i = visible.x0; i < visible.x1;) {
            if ((row[i] >> 24) == 255) {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < visible.x1 && (row[end] >> 24) != 255) ++end;
            runs.emplace_back(i, end);
            i = end;
        }
        if (runs.size() != band.size()) {
            flush(k);
            band = runs;
            continue;
        }
        for (std::size_t j = 0; j < runs.size(); ++j) {
            band[j] = {std::min(band[j].first, runs[j].first), std::max(band[j].second, runs[j].second)};
        }
    }
    flush(visible.y1);
    return out;
}

ShapePlan plan_shape(const RoundedSprite& sprite) {
    ShapePlan plan;
    plan.params = sprite.params;
    plan.width = sprite.width;
    plan.height = sprite.height;
    plan.margin = sprite.margin;
    const Box visible = visible_box(sprite);
    if (visible.empty()) return plan;
    plan.visible = ShapePart{visible.x0, visible.y0, visible.x1 - visible.x0, visible.y1 - visible.y0, 0};
    plan.clears = clear_rects(sprite, visible);
    const Box inside = opaque_inside(sprite);
    plan.read_whole = inside.area() < split_min_inside;
    if (inside.empty()) {
        plan.words.reserve(static_cast<std::size_t>(visible.area()));
        add_part(plan, sprite, visible);
        return plan;
    }
    // The ring: above, beside and below the inside.
    plan.words.reserve(static_cast<std::size_t>(visible.area() - inside.area()));
    add_part(plan, sprite, Box{visible.x0, visible.y0, visible.x1, inside.y0});
    add_part(plan, sprite, Box{visible.x0, inside.y0, inside.x0, inside.y1});
    add_part(plan, sprite, Box{inside.x1, inside.y0, visible.x1, inside.y1});
    add_part(plan, sprite, Box{visible.x0, inside.y1, visible.x1, visible.y1});
    for (int k = inside.y0; k < inside.y1;) {
        const std::uint32_t word = sprite.pixels[static_cast<std::size_t>(k) * static_cast<std::size_t>(sprite.width) +
                                                 static_cast<std::size_t>(inside.x0)];
        int end = k + 1;
        while (end < inside.y1 &&
               sprite.pixels[static_cast<std::size_t>(end) * static_cast<std::size_t>(sprite.width) +
                             static_cast<std::size_t>(inside.x0)] == word) {
            ++end;
        }
        plan.fills.push_back(ShapeFill{inside.x0, k, inside.x1 - inside.x0, end - k, word & 0x00FFFFFFu});
        k = end;
    }
    plan.parts.shrink_to_fit();
    plan.fills.shrink_to_fit();
    return plan;
}

const ShapePlan& cached_shape(const ShapeParams& params) {
    SpriteCache& cache = sprite_cache();
    auto found = cache.find(params);
    if (found != cache.end()) return found->second;
    ShapePlan plan = plan_shape(rasterize_sprite(params));
    if (cache.size() > sprite_cache_limit) cache.clear();
    return cache.emplace(params, std::move(plan)).first->second;
}

// Each outermost frame starts and ends with no size known, so neither a
// size from before it nor one of its own outlives it.
DrawFrame::DrawFrame() {
    if (open_frames++ == 0) known_size = DrawableSize{};
}

DrawFrame::~DrawFrame() {
    if (--open_frames == 0) known_size = DrawableSize{};
}

std::size_t sprite_cache_size() { return sprite_cache().size(); }

void clear_sprite_cache() { sprite_cache().clear(); }

int shape_reach() {
    ShapeParams shadowed;
    shadowed.shadow_offset = style_metrics.shadow_offset;
    shadowed.shadow_blur = style_metrics.shadow_blur;
    shadowed.shadow_opacity = 1.0;
    return sprite_margin(shadowed);
}

// --- public: the shaded box ------------------------------------------------------

bool paint_rounded_sprite(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1,
                          int y1, int radius, Rgb top_color, Rgb bottom_color, Rgb border_color,
                          double shadow_factor, std::optional<Rgb> backdrop) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w <= 2 || h <= 2) return false;
    if (!visual_supports_sprites(display)) return false;

    ShapeParams params;
    params.width = w;
    params.height = h;
    params.radius = std::min(radius, std::min(w, h) >> 1);
    params.border_width = style_metrics.panel_border_width;
    params.shadow_offset = style_metrics.shadow_offset;
    params.shadow_blur = style_metrics.shadow_blur;
    params.shadow_opacity = shadow_factor * style_metrics.shadow_alpha;
    params.top_color = top_color;
    params.bottom_color = bottom_color;
    params.border_color = border_color;
    params.backdrop = backdrop.value_or(style_metrics.backdrop_rgb);
    const ShapePlan& plan = cached_shape(params);
    const int left = x0 - plan.margin;
    const int top = y0 - plan.margin;
    record_rings(drawable, plan, left, top);
    if (sprite_painter_for_testing != nullptr) {
        return sprite_painter_for_testing(display, drawable, gc, params, x0, y0);
    }

    Rect clip;
    PartImage images[max_shape_parts];
    int count = 0;
    bool read = false;
    if (!read_back(display, drawable, plan, left, top, clip, images, count, read)) return false;
    if (clip.empty()) return true;  // wholly outside: nothing to send
    const PixelFormat format = pixel_format(display);
    if (read) {
        bool put = true;
        for (int i = 0; i < count; ++i) {
            put = apply_and_put(display, drawable, gc, format, plan, images[i].image, images[i].area, images[i].at.x0,
                                images[i].at.y0, plan.read_whole) && put;
        }
        fill_inside(display, drawable, gc, format, plan, left, top, clip);
        return put;
    }
    RoundedSprite opaque = rasterize_opaque_sprite(params);
    if (!format.rgb888) {
        for (std::uint32_t& w : opaque.pixels) w = format.to_pixel(w);
    }
    return put_words(display, drawable, gc, opaque.pixels.data(), opaque.width, opaque.height,
                     x0 - opaque.margin, y0 - opaque.margin);
}

// --- public: primitives -----------------------------------------------------------

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1,
                                 corner_radius(w, h, font_height(style)), tint(fill), shade(fill),
                                 style.colors[style_border], 0.5)) {
            last_sprite_fill = SpriteFillRect{true, x0, y0, x1, y1};
            return;
        }
    }
    last_sprite_fill = SpriteFillRect{};
    XSetForeground(display, gc, style.pixels[style_fill]);
    const int r = style.radius;
    if (r > 0 && 2 * r < std::min(w, h)) {
        const unsigned d = static_cast<unsigned>(2 * r);
        XFillRectangle(display, drawable, gc, x0 + r, y0, static_cast<unsigned>(w - 2 * r), static_cast<unsigned>(h));
        XFillRectangle(display, drawable, gc, x0, y0 + r, static_cast<unsigned>(w), static_cast<unsigned>(h - 2 * r));
        XFillArc(display, drawable, gc, x0, y0, d, d, deg90, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y0, d, d, deg0, deg90);
        XFillArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90);
        XFillArc(display, drawable, gc, x0, y1 - 2 * r, d, d, deg180, deg90);
        return;
    }
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    const SpriteFillRect same{true, x0, y0, x1, y1};
    const bool after_sprite = last_sprite_fill.set && last_sprite_fill.x0 == same.x0 &&
                              last_sprite_fill.y0 == same.y0 && last_sprite_fill.x1 == same.x1 &&
                              last_sprite_fill.y1 == same.y1;
    last_sprite_fill = SpriteFillRect{};
    // The sprite already carries a one-pixel outline.
    if (after_sprite && style.border_width < 2) return;

    XSetForeground(display, gc, style.pixels[style_border]);
    XGCValues values;
    values.line_width = style.border_width;
    XChangeGC(display, gc, GCLineWidth, &values);

    const int r = style.radius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
        return;
    }
    const unsigned d = static_cast<unsigned>(2 * r);
    XDrawLine(display, drawable, gc, x0 + r, y0, x1 - r, y0);
    XDrawLine(display, drawable, gc, x1, y0 + r, x1, y1 - r);
    XDrawLine(display, drawable, gc, x0, y0 + r, x0, y1 - r);
    XDrawLine(display, drawable, gc, x0 + r, y1, x1 - r, y1);
    XDrawArc(display, drawable, gc, x0, y0, d, d, deg90, deg90);
    XDrawArc(display, drawable, gc, x1 - 2 * r, y0, d, d, deg0, deg90);
    XDrawArc(display, drawable, gc, x1 - 2 * r, y1 - 2 * r, d, d, deg270, deg90);
    XDrawArc(display, drawable, gc, x0, y1 - 2 * r, d, d, deg180, deg90);
}

namespace {

// The shaded face with its outline when the rounded style is on and the
// sprite can be drawn; the plain fill and outline otherwise.
void draw_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1, int radius) {
    if (rounded_enabled() && style.valid) {
        const Rgb fill = style.colors[style_fill];
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1, radius, tint(fill), shade(fill),
                                 style.colors[style_border], 1.0)) {
            return;
        }
    }
    fill_rounded(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded(display, drawable, gc, style, x0, y0, x1, y1);
}

}  // namespace

void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                int x1, int y1) {
    draw_face(display, drawable, gc, style, x0, y0, x1, y1,
              corner_radius(x1 - x0, y1 - y0, font_height(style)));
}

void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                      int y0, int x1, int y1) {
    // Buttons keep the small radius whatever their size.
    const int radius = std::clamp(small_control_radius(font_height(style)), 0,
                                  std::max(std::min(x1 - x0, y1 - y0) / 2, 0));
    draw_face(display, drawable, gc, style, x0, y0, x1, y1, radius);
}

void draw_button_label(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                       int y0, int x1, int y1, std::string_view text) {
    if (style.font == nullptr || text.empty()) return;
    int inset = 2;
    if (rounded_enabled()) {
        inset = std::max(2, round_channel(radius_basis(font_height(style)) * style_metrics.inset_scale));
    }
    // A caption that fits is drawn as it stands: fit_text would hand back
    // a copy, and a repaint should allocate nothing.
    const int available = (x1 - x0) - 2 * inset;
    std::string shortened;
    std::string_view shown = text;
    if (available <= 0 || text_width(style.font, text) > available) {
        shortened = fit_text(style, text, available);
        shown = shortened;
    }
    if (shown.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.pixels[style_text]);
    const int tw = text_width(style.font, shown);
    int x = x0 + floor_div2((x1 - x0) - tw);
    if (x - x0 < inset) x = x0 + inset;
    const int y = y0 + floor_div2((y1 - y0) + style.font->ascent - style.font->descent);
    XDrawString(display, drawable, gc, x, y, shown.data(), static_cast<int>(shown.size()));
}

void fill_gradient_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb color,
                         bool gradient, double shadow_factor, int x0, int y0, int x1, int y1,
                         bool white_means_style) {
    panel_sprite_drawn = false;
    if (rounded_enabled() && gradient) {
        if (white_means_style && style.valid && color == Rgb{255, 255, 255}) color = style.colors[style_fill];
        const Rgb border = style.valid ? style.colors[style_border] : darken(color);
        const int radius = corner_radius(x1 - x0, y1 - y0, font_height(style));
        if (paint_rounded_sprite(display, drawable, gc, x0, y0, x1, y1, radius, tint(color), shade(color),
                                 border, shadow_factor)) {
            panel_sprite_drawn = true;
            return;
        }
    }
    // The caller has set the GC's foreground.
    XFillRectangle(display, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
}
