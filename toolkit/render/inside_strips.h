// SPDX-License-Identifier: MIT
// The opaque inside of a shape kept on the server as a strip. The inside
// is a rectangle whose rows run in bands of one colour (a panel's
// gradient); filled band by band it costs a colour change and a
// rectangle for each band, some thirty for a tall panel, in every repaint
// that reaches it, however thin the part it reaches. A pixmap a few dozen
// pixels wide holding the bands, row by row, gives the same pixels by a
// copy for each strip's width of the part drawn: one for a thin column.
// (A tile of it would be one request, but the server fills a tile far
// more slowly than it copies.)
//
// Per display, within a byte budget, the least recently used strip freed
// first; a display's strips go when it is closed. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

// The strip's width in pixels: a whole inside 900 pixels wide is some
// thirty copies, a crosshair's column one.
inline constexpr int inside_strip_width = 32;

// One band: `rows` rows of the visual's pixel `pixel`.
struct InsideBand {
    int rows = 0;
    std::uint32_t pixel = 0;
    friend bool operator==(const InsideBand&, const InsideBand&) = default;
};

// A pixmap of the display's default depth, inside_strip_width wide and
// as high as the bands together, holding them top to bottom: made and
// filled the first time, kept after. 0 when the display cannot have one
// (no TrueColor visual of depth 24 or more with 32-bit pixels), for no
// bands, or for bands taller than the budget holds.
Pixmap inside_strip(Display* display, const InsideBand* bands, std::size_t count);

// How many strips the display holds, and their pixmaps' bytes on the
// server.
struct InsideStripStats {
    int strips = 0;
    std::size_t pixmap_bytes = 0;
};
InsideStripStats inside_strip_stats(Display* display);

// The bytes of the server's pixmaps the strips may take on one display.
inline constexpr std::size_t inside_strip_budget = std::size_t{2} << 20;

// For tests that compare the copied inside with the banded one: when set,
// no strip is made and the inside is filled band by band. Never set by
// the program.
extern bool inside_strips_disabled_for_testing;
