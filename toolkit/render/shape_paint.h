// SPDX-License-Identifier: MIT
// Shapes painted on a drawable: the cached plan of a shape blended over
// what the drawable holds (composed from the layers below it, or read
// back) and put, and the scope that shares the drawable's size among a
// repaint's shapes.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string_view>

#include "toolkit/render/draw_list.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shape_core.h"
#include "toolkit/render/shape_state.h"

// How one shaded box looks: its corner radius, the gradient's two colours,
// the outline's colour, the shadow's share of the metrics' opacity, and
// what it is drawn over when the window cannot be read back (empty:
// style_metrics.backdrop_rgb).
struct SpriteLook {
    int radius = 0;
    Rgb top_color;
    Rgb bottom_color;
    Rgb border_color;
    double shadow_factor = 1.0;
    std::optional<Rgb> backdrop;
};

// The key of the sprite a box of this size gets with this look, under the
// current style metrics.
ShapeParams sprite_params(int width, int height, const SpriteLook& look);

// The box as a sprite blended over the target; false when it cannot be
// drawn that way (too small, no TrueColor visual of depth 24 or more, no
// size for the drawable), and the caller falls back to plain X drawing.
// While the target's state records (ShapeState::record_into), the shape
// is appended to that list as one operation, and nothing is sent.
bool paint_rounded_sprite(const DrawTarget& target, const Rect& box, const SpriteLook& look);
// The shape of those parameters drawn at once with its box at `box`: what
// the replay of a recorded one does.
bool paint_shape(const DrawTarget& target, const Rect& box, const ShapeParams& params);
// The same on the detached shape state.
bool paint_rounded_sprite(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1,
                          int y1, int radius, Rgb top_color, Rgb bottom_color, Rgb border_color,
                          double shadow_factor, std::optional<Rgb> backdrop = std::nullopt);

// The pixel layout of the display's default visual, and whether it can
// show sprites at all (TrueColor of depth 24 or more).
PixelFormat pixel_format(Display* display);
bool visual_supports_sprites(Display* display);

// For tests that compare whole repaints against a reference: when set,
// every shape that would be drawn as a sprite (params complete, box big
// enough, TrueColor visual) is handed to this function instead, with the
// box's corner; its answer is paint_rounded_sprite's. Never set by the
// program.
using SpritePainter = bool (*)(Display*, Drawable, GC, const ShapeParams&, int x0, int y0);
extern SpritePainter sprite_painter_for_testing;

// The span of one full repaint of a window's shapes. While a scope is
// open the shapes learn the drawable's size once and share it: for the
// window whose frame is retained, from what its StructureNotify events
// said; for another drawable, by asking the server (a round trip). Outside
// any scope every shape asks for itself, so a draw that is not part of a
// repaint never works with a size learned earlier. Scopes nest: the shared
// size lives from the outermost opening to its end.
class RepaintScope {
public:
    // `frame` is the retained frame of the window being repainted.
    RepaintScope(ShapeState& state, const RetainedFrame& frame);
    RepaintScope();  // on the detached shape state and retained frame
    ~RepaintScope();
    RepaintScope(const RepaintScope&) = delete;
    RepaintScope& operator=(const RepaintScope&) = delete;

private:
    ShapeState& state_;
};
using DrawFrame = RepaintScope;  // its older name, kept for the tests that use it

// Limits what the open repaint sends to its window to `areas`, which
// hold every pixel where its picture may differ from the one the window
// shows: drawing elsewhere would only make the same pixels again. The
// repaint still works out everything as a whole one would (its shapes
// blend over the same layers), but the shared `gc` clips to the areas,
// clearing keeps within them, and a shape's put or fill that lies
// wholly outside them is not sent. Lasts until the outermost scope
// closes, which takes the clip off `gc`. False, with nothing limited,
// outside a scope, without a known window background, or for more areas
// than ShapeState::Damage holds.
bool limit_repaint(ShapeState& state, Display* display, GC gc, const Rect* areas, int count);
// Whether drawing `area` on the drawable can change what the open
// repaint sends: always, unless the repaint is limited.
bool repaint_reaches(const ShapeState& state, Drawable drawable, const Rect& area);
inline bool repaint_limited(const ShapeState& state) { return state.damage.count > 0; }
// Clips `gc` to `box` (null: takes its clip off), within the areas a
// limited repaint keeps to, and records the box (note_clip).
void set_drawing_clip(ShapeState& state, Display* display, GC gc, const Rect* box);


// What a repaint draws on a window, for the shapes drawn after it (see
// shape_layers.cpp). Recorded only while a RepaintScope is open, and only
// on the window whose background pixel the state was told; elsewhere
// shapes read back what lies below them.
void set_window_background(ShapeState& state, Window window, unsigned long pixel);
// XClearArea without Expose, recorded as the window background.
void clear_window_area(ShapeState& state, Display* display, Window window, const Rect& area);
// The same told to the layers, but only the `sent` parts of it sent: the
// rest the caller knows an opaque fill will cover.
void clear_window_area(ShapeState& state, Display* display, Window window, const Rect& area,
                       const Rect* sent, int sent_count);
// A fill of one pixel value through `gc` (whose recorded clip applies).
void note_solid_fill(ShapeState& state, Drawable drawable, GC gc, const Rect& area,
                     unsigned long pixel);
// Drawing whose pixels the program does not work out itself: a shape that
// shows what lies in `area` reads the window back.
void note_drawn(ShapeState& state, Drawable drawable, const Rect& area);
// A string drawn at (x, baseline) through `gc` in its foreground: known
// by the ink of the font's glyphs, which the first text drawn in a font
// learns with one read-back of a bitmap.
void note_text(ShapeState& state, Display* display, Drawable drawable, GC gc,
               const XFontStruct* font, int x, int baseline, std::string_view text);
// Lines or arcs within `bounds` drawn through `gc` at its line width, with
// square or projecting ends and square joins: not known.
void note_lines(ShapeState& state, Display* display, Drawable drawable, GC gc, const Rect& bounds);
// An outline along the edges of `box` (edges x1 and y1 included), whose
// lines keep within `inward` pixels inside them (a rounded one's radius):
// known when it is a thin solid rectangle, else not known.
void note_outline(ShapeState& state, Display* display, Drawable drawable, GC gc, const Rect& box,
                  int inward);
// The clip rectangle just set on `gc` (null: the clip was removed).
void note_clip(ShapeState& state, GC gc, const Rect* area);
// Read-backs made for shapes (and glyph ink) since the state was made.
long shape_read_backs(const ShapeState& state);
// Shape parts put from the last repaint's words, and shape parts blended
// over the layers afresh, since the state was made.
long shape_parts_put_again(const ShapeState& state);
long shape_parts_blended(const ShapeState& state);

// For the shapes' own use: the words put at `at` (rows `stride` apart),
// the backdrop of `at` composed from the layers into state.drawn.backdrop at
// `offset` (null-free; a word of 0xFF000000 there is not known, and
// `all_known` says there is none), whether a backdrop is complete where
// the plan lets it show, and the end of the layers of a repaint.
void note_put_words(ShapeState& state, Drawable drawable, GC gc, const PixelFormat& format,
                    const std::uint32_t* words, std::size_t stride, const Rect& at);
std::uint32_t* compose_backdrop(ShapeState& state, Drawable drawable, const PixelFormat& format,
                                const Rect& at, std::size_t offset, bool& all_known);
// The same into `out`, at.width() words a row.
void compose_backdrop_into(ShapeState& state, Drawable drawable, const PixelFormat& format,
                           const Rect& at, std::uint32_t* out, bool& all_known);
// Before a backdrop of `at` is composed: the parts put again from the
// atlas whose words it takes are blended again over the layers older than
// each (what their memos were compared with: the very words they put).
// False when one cannot be (its plan is no longer cached).
bool kept_words_under(ShapeState& state, Drawable drawable, const PixelFormat& format,
                      const Rect& at);
// The words of layer `layer` (a kept part's), blended again if it has none.
bool blend_part_again(ShapeState& state, const PixelFormat& format, std::size_t layer);
// Room for `count` words at the end of drawn.words; answers where.
std::size_t reserve_words(ShapeState& state, std::size_t count);
bool backdrop_suffices(const ShapePlan& plan, const Rect& area, const std::uint32_t* surface);
void forget_layers(ShapeState& state);
// The start of a repaint's layers: the last repaint's parts are kept to
// compare this one's with, the rest is emptied.
void start_layers(ShapeState& state);
// The end of a limited repaint (limit_repaint): the GC's clip comes off.
void end_limited_repaint(ShapeState& state);
// At the end of the outermost scope: when the repaint grew the buffers
// of the layers, the heap pages their old rooms held go back to the
// system (the first repaints only; later ones grow nothing).
void end_layers(ShapeState& state);

// Parts put again. `note_backdrop` appends, for the part at `at`, the
// layers its backdrop is composed of, in order, and answers where they
// start (`comparable` false when some are not known pixel by pixel);
// `drop_backdrops` undoes it. `last_part` finds the last repaint's part
// of the same plan and place over the same items. `note_part` records a
// kept part over the whole of `at` (`area` in sprite coordinates), its
// words blended in place at `offset` in drawn.words (made what the
// server keeps of them there), or none for a part put again (`again`,
// whose id it keeps; a new one otherwise, answered in `content`), and
// remembers it, with its backdrop items [items, item_end), for the next
// repaint; it answers the index of its layer.
std::size_t note_backdrop(ShapeState& state, Drawable drawable, const Rect& at, bool& comparable);
void drop_backdrops(ShapeState& state, std::size_t items, std::size_t text);
// What of `area` a fill or put through `gc` changes, under its clip.
Rect clipped_by_gc(const ShapeState& state, GC gc, const Rect& area);
const ShapeState::PartMemo* last_part(ShapeState& state, const ShapeParams& params,
                                      Drawable drawable, const Rect& at, std::size_t items);
std::size_t note_part(ShapeState& state, const ShapeParams& params, Drawable drawable,
                      const Rect& at, const Rect& area, std::size_t offset,
                      const ShapeState::PartMemo* again, RowSpan rows, std::size_t items,
                      std::size_t item_end, std::uint64_t& content);
