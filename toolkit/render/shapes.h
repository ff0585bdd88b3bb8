// Rounded, anti-aliased shapes and the drawing primitives widgets use.
//
// With the rounded style on, panels, button faces and entry fills are
// rasterised in software into a cached ARGB sprite and blended over the
// window pixels read back from the server. Everywhere else (no theme, no
// TrueColor visual, tiny boxes, a window that cannot be read) they fall
// back to plain X rectangles and arcs. Layers: fill_rounded and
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
#include "toolkit/render/style_metrics.h"

bool rounded_enabled();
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

// Process-wide flags shared with the widgets.
struct SpriteFillRect {
    bool set = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
extern SpriteFillRect last_sprite_fill;
extern bool panel_sprite_drawn;

// The cached sprite for these params, rasterised and added on a miss
// (emptying the cache first when it already holds more than 1024).
const RoundedSprite& cached_sprite(const ShapeParams& params);

// The span of one full repaint. While a frame is open the shapes ask the
// server for the drawable's size once (a round trip) and share the answer;
// outside any frame every shape asks for itself, so a draw that is not
// part of a repaint never works with a size learned earlier. Frames nest:
// the shared size lives from the outermost opening to its end.
class DrawFrame {
public:
    DrawFrame();
    ~DrawFrame();
    DrawFrame(const DrawFrame&) = delete;
    DrawFrame& operator=(const DrawFrame&) = delete;
};

// Sprite cache introspection for tests.
std::size_t sprite_cache_size();
void clear_sprite_cache();
