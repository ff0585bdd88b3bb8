// Rounded, anti-aliased shapes and the drawing primitives widgets use.
//
// With the rounded style on, panels, button faces and entry fills are
// rasterised in software into an ARGB sprite and blended over the window
// pixels read back from the server; what is cached, and sent, is the
// sprite's plan (ShapePlan below): only its non-opaque ring is read back
// and blended, its opaque inside is written as known colours. Everywhere
// else (no theme, no TrueColor visual, tiny boxes, a window that cannot be
// read) they fall back to plain X rectangles and arcs. Layers: fill_rounded and
// stroke_rounded are the plain layer, paint_rounded_sprite the shaded one,
// draw_panel / draw_button_face combine them.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "toolkit/render/context.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/style_metrics.h"

bool rounded_enabled();
// How far outside its box a shaded shape's pixels (its shadow and soft
// edge) may reach with the current metrics.
int shape_reach();
int corner_radius(int width, int height, int font_height);
bool hit_rounded(int px, int py, int x0, int y0, int x1, int y1, int radius);

void fill_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1);
void stroke_rounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1);
void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                int x1, int y1);
void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                      int y0, int x1, int y1);
void draw_button_label(Display* display, Drawable drawable, GC gc, const Style& style, int x0,
                       int y0, int x1, int y1, std::string_view text);
void fill_gradient_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb color,
                         bool gradient, double shadow_factor, int x0, int y0, int x1, int y1,
                         bool white_means_style);

// `backdrop` empty means style_metrics.backdrop_rgb.
bool paint_rounded_sprite(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1,
                          int y1, int radius, Rgb top_color, Rgb bottom_color, Rgb border_color,
                          double shadow_factor, std::optional<Rgb> backdrop = std::nullopt);

// The key of one sprite; every field takes part in equality.
struct ShapeParams {
    int width = 0;
    int height = 0;
    int radius = 0;
    int border_width = 0;
    int shadow_offset = 0;
    int shadow_blur = 0;
    double shadow_opacity = 0.0;
    Rgb top_color;
    Rgb bottom_color;
    Rgb border_color;
    Rgb backdrop;
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

struct RoundedSprite {
    ShapeParams params;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, straight alpha, row by row
    int width = 0;
    int height = 0;
    int margin = 0;
};

// The rasteriser, exposed for tests and benchmarks.
RoundedSprite rasterize_sprite(const ShapeParams& params);
// The variant put when the window cannot be read back: opaque 0x00RRGGBB.
RoundedSprite rasterize_opaque_sprite(const ShapeParams& params);
// Blends `count` sprite words over `dst` (0x00RRGGBB words) into `out`.
void blend_sprite_row(const std::uint32_t* sprite, const std::uint32_t* dst, std::uint32_t* out,
                      int count);
// The same over `row` in place; true when any pixel's colour changed.
bool blend_row_in_place(const std::uint32_t* sprite, std::uint32_t* row, int count);

// Process-wide flags shared with the widgets.
struct SpriteFillRect {
    bool set = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
extern SpriteFillRect last_sprite_fill;
extern bool panel_sprite_drawn;

// What a repaint sends for one shape, worked out once from its sprite
// and cached in place of it. Most of a sprite is its opaque inside, where
// every row is one colour whatever lies below; the plan keeps only the
// ring around it (the shadow, the rounded corners, the anti-aliased
// outline, as far as they are not wholly transparent) and the inside as
// runs of rows of one colour. A large shape reads back and blends only
// its ring, part by part, and fills the inside as rectangles. A small one
// reads back its visible box in one piece (every read-back is a round
// trip) and writes ring and inside into it before putting it back.
// Coordinates are sprite pixels.
inline constexpr int max_shape_parts = 4;
struct ShapePart {
    int x = 0, y = 0, width = 0, height = 0;
    std::size_t offset = 0;  // of its words in ShapePlan::words, row by row
};
struct ShapeFill {
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t color = 0;  // 0x00RRGGBB, converted to the visual's pixel when put
};
struct ShapePlan {
    ShapeParams params;
    int width = 0;   // of the sprite
    int height = 0;
    int margin = 0;
    ShapePart visible;        // the box outside which every word is transparent
    bool read_whole = false;  // read back `visible` in one piece
    std::vector<ShapePart> parts;  // blended; at most max_shape_parts
    std::vector<ShapeFill> fills;  // opaque, one colour each
    std::vector<std::uint32_t> words;  // the parts' sprite words (0xAARRGGBB)
    // Rectangles that hold every word of `visible` that is not opaque,
    // and few opaque ones: what a repaint clears before the shape blends
    // again (see clear_shape_rings).
    std::vector<ShapePart> clears;
};
ShapePlan plan_shape(const RoundedSprite& sprite);

// The rows of an area that a plan changed, [first, end); empty when it
// changed none.
struct RowSpan {
    int first = 0;
    int end = 0;
    void add(int row) {
        if (first >= end) {
            first = row;
            end = row + 1;
            return;
        }
        first = std::min(first, row);
        end = std::max(end, row + 1);
    }
};

// Applies the plan to `surface`, the window's words under `area` (sprite
// coordinates, any part of the sprite or beyond it; rows `stride` words
// apart): the parts are blended over it and, with `with_fills`, the opaque
// inside written into it. Nothing outside `area` is touched.
RowSpan apply_shape_plan(const ShapePlan& plan, const Rect& area, std::uint32_t* surface,
                         std::size_t stride, bool with_fills);

// The cached plan for these params, rasterised and added on a miss
// (emptying the cache first when it already holds more than 1024).
const ShapePlan& cached_shape(const ShapeParams& params);

// For tests that compare whole repaints against a reference: when set,
// every shape that would be drawn as a sprite (params complete, box big
// enough, TrueColor visual) is handed to this function instead, with the
// box's corner; its answer is paint_rounded_sprite's. Never set by the
// program.
using SpritePainter = bool (*)(Display*, Drawable, GC, const ShapeParams&, int x0, int y0);
extern SpritePainter sprite_painter_for_testing;

// The span of one full repaint. While a frame is open the shapes learn
// the drawable's size once and share it: for the window whose frame is
// retained, from what its StructureNotify events said; for another
// drawable, by asking the server (a round trip). Outside any frame every
// shape asks for itself, so a draw that is not part of a repaint never
// works with a size learned earlier. Frames nest: the shared size lives
// from the outermost opening to its end.
class DrawFrame {
public:
    DrawFrame();
    ~DrawFrame();
    DrawFrame(const DrawFrame&) = delete;
    DrawFrame& operator=(const DrawFrame&) = delete;
};

// A shape's shadow and soft edges blend over what the window holds, and a
// full repaint leaves in place whatever it does not clear: blended again
// over itself, a shadow darkens with every repaint until it is a hard
// black halo. So every shape records the ring it blends into (the part
// of its sprite that is not opaque), and the next full repaint of that
// window clears those rings to the window background before it draws:
// each repaint then shows what the first one did. What of a ring lies
// within a shape or an opaque fill drawn before it (a header panel on the
// list's background) is not cleared: that drawing makes every pixel of it
// anew first, and clearing it would only flash the window background. Rings are kept in a fixed table, which
// starts over when it is full.
inline constexpr int max_shape_rings = 256;
void clear_shape_rings(Display* display, Window window);
// An opaque fill that, like a shape, makes every pixel of its rectangle
// anew on each repaint: rings within it need no clearing.
void note_opaque_fill(Drawable drawable, int x, int y, int width, int height);
int shape_ring_count();  // for tests

// Sprite cache introspection for tests.
std::size_t sprite_cache_size();
void clear_sprite_cache();
