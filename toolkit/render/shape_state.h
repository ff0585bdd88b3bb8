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
struct DrawList;       // draw_list.h

// The per-window state of the shaded shapes. A RenderContext owns one for
// its window; drawing that has no context (a test, a benchmark) shares
// detached_shape_state(). Main thread only.
//
// In named parts, each with its own lifetime: `scope` lives as long as
// the open RepaintScope; `drawn` is emptied when a repaint starts (its
// words stay for the next); `fonts` lasts as long as the state; `parts`
// keeps one repaint's shape parts for the next; `clip` and `damage`
// follow the shared GC; `background` is told once per window; `counts`
// only grow; `record_into` is set while a repaint records.
struct ShapeState {
    // ---- the element types of the parts

    // The size of the drawable being painted on.
    struct DrawableSize {
        Drawable drawable = 0;
        int width = 0;
        int height = 0;
        // Asked afresh after a read-back failed, and failing still: the
        // window cannot be read (partly off the screen), and later shapes
        // of the scope do not ask again.
        bool unreadable = false;
    };
    // One thing the open repaint drew, as a backdrop sees it.
    struct Layer {
        enum Kind : unsigned char { solid, pixels, text, unknown };
        Kind kind = unknown;
        Drawable drawable = 0;
        Rect area;                // text: its ink, clipped
        unsigned long pixel = 0;  // solid: the colour it was filled with; text: its colour
        // pixels: of its top-left word in drawn.words (no_words: a part put
        // again from the atlas, whose words are blended again only when a
        // later shape's backdrop takes them); text: of its bytes in drawn.text
        static constexpr std::size_t no_words = ~std::size_t{0};
        std::size_t offset = 0;
        int stride = 0;           // pixels: words from one row to the next; text: its length
        int x = 0, baseline = 0;  // text: where it was drawn
        int glyphs = 0;           // text: its font's entry in `fonts`
        // pixels: what its words are; two layers with the same id hold
        // the same words (0: words nothing else is known to share). The
        // ids are the process's, not the window's: the display's atlas
        // finds a part's pieces on the server by them (atlas_put_known).
        std::uint64_t content = 0;
        std::uint32_t memo = 0;  // pixels of a kept part: its entry in parts.memos
    };
    // The ink of every glyph of a font, learned with one read-back the
    // first time a shape blends over text in it: set bytes of a strip of
    // cells, one a character from `first`, `cell` pixels wide, each with
    // its origin at (index * cell + origin_x, origin_y).
    struct GlyphInk {
        Font font = 0;
        unsigned first = 0, count = 0;
        int cell = 0, origin_x = 0, origin_y = 0, height = 0;
        std::vector<unsigned char> ink;    // row-major, count * cell wide
        std::vector<XCharStruct> metrics;  // one a character; all zero: none
        // The ink is read back only when a shape's backdrop first takes
        // the text's pixels: the metrics alone tell whether a text can be
        // recorded. Empty once learned: it could not be read.
        Display* display = nullptr;
        bool ink_learned = false;
    };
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
        std::size_t bytes = 0, length = 0;  // text: its bytes in parts.text
    };
    // One part of a shape blended over layers, as it was put.
    // A part with the same plan, place and backdrop blends to the same
    // words, which the atlas holds by their id: the memo is all the
    // program keeps of them from one repaint to the next.
    struct PartMemo {
        ShapeParams params;
        Drawable drawable = 0;
        Rect at;                                // window coordinates
        Rect area;                              // the same in sprite coordinates
        std::uint64_t content = 0;              // the id of its words
        int rows_first = 0, rows_end = 0;       // the rows the blend changed, which were put
        std::size_t items = 0, item_count = 0;  // its backdrop in its repaint's parts.items
        bool taken = false;                     // a last memo this repaint's part repeats
    };
    // The clip rectangle set on a GC, which limits what its fills and
    // puts change (gc null: none).
    struct Clip {
        GC gc = nullptr;
        Rect area;
    };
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

    // The layers by bands of rows (1 << layer_band_shift high, from row 0).
    static constexpr int layer_band_shift = 5;
    static constexpr int layer_rows = 32768;  // X's coordinate range: rows past it hold no layer

    // ---- the parts

    // The open RepaintScope: the drawable's size, learned once per scope
    // (asking the server costs a round trip, and a repaint draws many
    // shapes; outside a scope nothing is kept), how deep the scopes are
    // nested, and the retained frame of the window they repaint, whose
    // StructureNotify bookkeeping gives that window's size without a
    // round trip.
    struct Scope {
        DrawableSize size;
        int open = 0;
        const RetainedFrame* window_frame = nullptr;
    };
    Scope scope;


    // What the open repaint has drawn on its windows, oldest first: a
    // shape blends over the backdrop these give (see shape_layers.cpp)
    // instead of reading the window back, a round trip. Emptied when the
    // outermost scope opens (the words of earlier parts stay); the buffers
    // keep their room, so a repaint allocates nothing once the first one
    // has grown them.
    struct Drawn {
        std::vector<Layer> layers;
        std::vector<Rect> areas;  // each layer's area again, packed: what a backdrop scans
        // The index of every layer that reaches into each band of rows,
        // oldest first, so that a backdrop scans only the layers of the
        // rows it covers. The bands keep their room from one repaint to
        // the next; [0, bands_used) may hold indices.
        std::vector<std::vector<std::uint32_t>> bands;
        int bands_used = 0;
        // 0x00RRGGBB, as reading back would give them: the words of the
        // parts this repaint blended, and of what else it put, in
        // [0, words_used). Given back when the repaint ends: the parts'
        // words stay on the server (atlas.h), and a later repaint blends
        // again the few a shape's backdrop takes. Kept while it holds the
        // words of other puts, which every repaint makes again.
        std::vector<std::uint32_t> words;
        std::size_t words_used = 0;
        bool put_recorded = false;  // words of a put that is no kept part's (note_put_words)
        std::vector<char> text;
        // Where the backdrop of a part that is not kept is composed.
        std::vector<std::uint32_t> backdrop;
    };
    Drawn drawn;

    // The glyph ink of each font a repaint drew text in.
    std::vector<GlyphInk> fonts;

    // What each part of a shape blended over layers was put from, kept
    // for the next repaint: a part with the same plan, place and backdrop
    // (the same layers under it, compared item by item) puts the same
    // words, which the next repaint copies from the atlas by their id
    // instead of composing, blending and sending them again. A repaint
    // limited to some areas keeps the memos of the parts it did not draw,
    // which the window still shows. `last_*` are the previous repaint's.
    // A memo of an older repaint, with its own backdrop items: a part
    // that looks as it once did again (a button no longer under the
    // pointer) takes the id of the words the atlas still holds.
    struct PastMemo {
        PartMemo memo;
        std::vector<BackdropItem> items;
        std::vector<char> text;
    };
    static constexpr std::size_t past_limit = 128;
    struct Parts {
        std::vector<PartMemo> memos, last_memos;
        std::vector<BackdropItem> items, last_items;
        std::vector<char> text, last_text;
        std::size_t cursor = 0;  // where the next part is looked for in last_memos
        // The memos that left last_memos unrepeated, the newest last; at
        // most past_limit. Filled only by repaints that change a shape.
        std::vector<PastMemo> past;
    };
    Parts parts;

    Clip clip;
    Damage damage;

    // The window whose background pixel is known, and that pixel: what
    // XClearArea leaves there.
    struct Background {
        Window window = 0;  // or the pixmap that stands for it (pixmap set)
        unsigned long pixel = 0;
        bool pixmap = false;  // clearing fills with the pixel
    };
    Background background;

    // Since this state was made: windows read back under shapes, parts
    // put again from the last repaint's words, and parts blended over
    // layers afresh.
    struct Counts {
        long read_backs = 0;
        long parts_put_again = 0;
        long parts_blended = 0;
    };
    Counts counts;

    // The bytes the buffers above had room for when the outermost scope
    // opened: a repaint that grew them has freed their smaller rooms.
    std::size_t room_at_start = 0;

    // The list the drawing calls append to instead of drawing (see
    // draw_ops.h); null: they draw at once.
    DrawList* record_into = nullptr;

    ShapeState() = default;
    ShapeState(const ShapeState&) = default;
    ShapeState& operator=(const ShapeState&) = default;
    ~ShapeState() = default;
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
