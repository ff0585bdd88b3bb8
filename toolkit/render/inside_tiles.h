// SPDX-License-Identifier: MIT
// The opaque inside of a shape kept on the server as a tile. The inside
// is a rectangle whose rows run in bands of one colour (a panel's
// gradient); filled band by band it costs a colour change and a
// rectangle for each band, some thirty for a tall panel, in every repaint
// that reaches it, however thin the part it reaches. A pixmap one pixel
// wide holding the bands' colours, row by row, fills the same pixels as
// a tile in one rectangle.
//
// Per display, a few dozen tiles at most, the least recently used freed
// first; a display's tiles go when it is closed. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

// One band: `rows` rows of the visual's pixel `pixel`.
struct InsideBand {
    int rows = 0;
    std::uint32_t pixel = 0;
    friend bool operator==(const InsideBand&, const InsideBand&) = default;
};

// A pixmap of the display's default depth, one pixel wide and as high as
// the bands together, holding them top to bottom: made and filled the
// first time, kept after. 0 when the display cannot have one (no
// TrueColor visual of depth 24 or more with 32-bit pixels, or no bands).
Pixmap inside_tile(Display* display, const InsideBand* bands, std::size_t count);

// How many tiles the display holds, and their pixmaps' bytes on the server.
struct InsideTileStats {
    int tiles = 0;
    std::size_t pixmap_bytes = 0;
};
InsideTileStats inside_tile_stats(Display* display);

// For tests that compare the tiled inside with the banded one: when set,
// no tile is made and the inside is filled band by band. Never set by the
// program.
extern bool inside_tiles_disabled_for_testing;
