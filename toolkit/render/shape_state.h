// SPDX-License-Identifier: MIT
// Where one window's shapes draw, and what its repaints keep for them.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/render/rect.h"
#include "toolkit/render/shape_core.h"

struct RetainedFrame;  // render_mode.h

// Shapes blend over what the window holds, and what the next repaint must
// clear is recorded per shape; the tables start over when full.
inline constexpr int max_shape_rings = 256;

// The per-window state of the shaded shapes. A RenderContext owns one for
// its window; drawing that has no context (a test, a benchmark) shares
// detached_shape_state(). Main thread only.
struct ShapeState {
    // The size of the drawable being painted on, learned once per
    // RepaintScope: asking the server costs a round trip, and a repaint draws
    // many shapes. Outside a scope nothing is kept.
    struct DrawableSize {
        Drawable drawable = 0;
        int width = 0;
        int height = 0;
        // Asked afresh after a read-back failed, and failing still: the
        // window cannot be read (partly off the screen), and later shapes
        // of the scope do not ask again.
        bool unreadable = false;
    };
    DrawableSize known_size;
    int open_scopes = 0;
    // While a scope is open: the retained frame of the window it repaints,
    // whose StructureNotify bookkeeping gives that window's size without a
    // round trip.
    const RetainedFrame* window_frame = nullptr;

    // What of each recorded shape the next repaint clears (its rings), and
    // its visible box, in window coordinates and in drawing order.
    struct Ring {
        Drawable drawable = 0;
        Rect area;
        int shape = 0;  // index into boxes
    };
    struct Box {
        Drawable drawable = 0;
        Rect area;
    };
    Ring rings[max_shape_rings];
    int ring_count = 0;
    Box boxes[max_shape_rings];
    int box_count = 0;

    // What the open repaint has drawn on its windows, oldest first: a
    // shape blends over the backdrop these give (see shape_layers.cpp)
    // instead of reading the window back, a round trip. Emptied when the
    // outermost scope opens (the words of earlier parts stay, see
    // layer_words); the buffers keep their room, so a repaint allocates
    // nothing once the first one has grown them.
    struct Layer {
        enum Kind : unsigned char { solid, pixels, text, unknown };
        Kind kind = unknown;
        Drawable drawable = 0;
        Rect area;                // text: its ink, clipped
        unsigned long pixel = 0;  // solid: the colour it was filled with; text: its colour
        std::size_t offset =
            0;  // pixels: of its top-left word in layer_words; text: of its bytes in layer_text
        int stride = 0;           // pixels: words from one row to the next; text: its length
        int x = 0, baseline = 0;  // text: where it was drawn
        int glyphs = 0;           // text: its font's entry in `fonts`
        // pixels: what its words are; two layers with the same id hold
        // the same words (0: words nothing else is known to share)
        std::uint64_t content = 0;
    };
    std::vector<Layer> layers;
    std::vector<Rect> layer_areas;  // each layer's area again, packed: what a backdrop scans
    // The layers by bands of rows (1 << layer_band_shift high, from row 0): the
    // index of every layer that reaches into each band, oldest first, so
    // that a backdrop scans only the layers of the rows it covers. The
    // bands keep their room from one repaint to the next.
    static constexpr int layer_band_shift = 5;
    static constexpr int layer_rows = 32768;  // X's coordinate range: rows past it hold no layer
    std::vector<std::vector<std::uint32_t>> layer_bands;
    int layer_bands_used = 0;  // bands [0, this) may hold indices
    // 0x00RRGGBB, as reading back would give them; [0, words_used) is this
    // repaint's, and past it the last repaint's words stay until written
    // over (a part put again where it lay needs no copy).
    std::vector<std::uint32_t> layer_words;
    std::size_t words_used = 0;
    std::vector<char> layer_text;
    // The ink of every glyph of a font, learned with one read-back the
    // first time a repaint draws text in it: set bytes of a strip of
    // cells, one a character from `first`, `cell` pixels wide, each with
    // its origin at (index * cell + origin_x, origin_y).
    struct GlyphInk {
        Font font = 0;
        unsigned first = 0, count = 0;
        int cell = 0, origin_x = 0, origin_y = 0, height = 0;
        std::vector<unsigned char> ink;    // row-major, count * cell wide
        std::vector<XCharStruct> metrics;  // one a character; all zero: none
    };
    std::vector<GlyphInk> fonts;
    std::vector<std::uint32_t> backdrop;  // where a shape's backdrop is composed

    // What each part of a shape blended over layers was put from, kept
    // for the next repaint: a part with the same plan, place and backdrop
    // (the same layers under it, compared item by item) puts the same
    // words, which the next repaint finds in layer_words (where it left
    // them, or further on) instead of composing and blending them again.
    // `last_*` are the previous repaint's.
    struct BackdropItem {  // one layer as a part's backdrop took it, or a band's start
        enum Kind : unsigned char { band, solid, pixels, text };
        Kind kind = band;
        bool covered = false;  // band: a layer of it hides everything older
        Rect area;             // the layer's part of the backdrop (band: its rows)
        Rect layer_area;       // pixels: the layer's whole area
        unsigned long pixel = 0;
        std::uint64_t content = 0;          // pixels
        Font font = 0;                      // text
        int x = 0, baseline = 0;            // text
        std::size_t bytes = 0, length = 0;  // text: its bytes in backdrop_text
    };
    struct PartMemo {
        ShapeParams params;
        Drawable drawable = 0;
        Rect at;                                // window coordinates
        std::size_t words = 0;                  // its words, at.width() a row, in layer_words
        std::uint64_t content = 0;              // the id of those words
        int rows_first = 0, rows_end = 0;       // the rows the blend changed, which were put
        std::size_t items = 0, item_count = 0;  // its backdrop in its repaint's backdrop_items
    };
    std::vector<PartMemo> memos, last_memos;
    std::vector<BackdropItem> backdrop_items, last_backdrop_items;
    std::vector<char> backdrop_text, last_backdrop_text;
    std::size_t memo_cursor = 0;  // where the next part is looked for in last_memos
    std::uint64_t next_content = 0;
    // The clip rectangle set on a GC, which limits what its fills and
    // puts change (gc null: none).
    struct Clip {
        GC gc = nullptr;
        Rect area;
    };
    Clip clip;
    // Where the open repaint sends its drawing (limit_repaint): outside
    // these areas of the window whose background is known, the window
    // shows already what the repaint would draw. The layers are recorded
    // as if everything were sent, so that a shape blends over what the
    // whole repaint leaves beneath it. No area: everywhere. `gc` carries
    // the areas as its clip until the outermost scope closes.
    struct Damage {
        static constexpr int capacity = 16;
        Rect areas[capacity];
        int count = 0;
        Display* display = nullptr;
        GC gc = nullptr;
    };
    Damage damage;
    // The window whose background pixel is known, and that pixel: what
    // XClearArea leaves there.
    Window background_window = 0;
    unsigned long background_pixel = 0;
    // Windows read back under shapes, since this state was made.
    long read_backs = 0;
    // Parts put again from the last repaint's words, and parts blended
    // over layers afresh, since then.
    long parts_put_again = 0;
    long parts_blended = 0;

    ShapeState() = default;
    ShapeState(const ShapeState&) = default;
    ShapeState& operator=(const ShapeState&) = default;
    ~ShapeState();
};

ShapeState& detached_shape_state();

// Where a primitive draws: the display, the drawable and the shared GC, and
// the shape state of the window (null: the detached one).
struct DrawTarget {
    Display* display = nullptr;
    Drawable drawable = 0;
    GC gc = nullptr;
    ShapeState* shapes = nullptr;

    ShapeState& state() const { return shapes != nullptr ? *shapes : detached_shape_state(); }
};
