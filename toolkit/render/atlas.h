// SPDX-License-Identifier: MIT
// Shape images kept on the server. A blended part (a shadow ring, a
// rounded edge over its backdrop) is put once into a pixmap of the
// display's own, and each later put of the very same pixels is a copy from
// there: over a remote link a repaint sends a few bytes for each part
// instead of its image.
//
// Per display: pages of the default depth, packed in shelves of rows (one
// height class each), within a byte budget; when the budget is taken, the
// least recently used shelf of the class goes (or the least recently used
// page, when the class has none). A piece is found in one of two ways: by
// a hash of its pixels, checked against the program's copy of them word
// for word, so a hash that collides never draws wrong pixels; or by a key
// the caller gives its words, which stands for those words alone, so the
// program keeps no copy of such pieces. Main thread only; a display's
// pages and their copies go when it is closed.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t default_atlas_budget = std::size_t{8} << 20;

// Draws the pixels (the visual's own 32-bit values, `stride` words from
// one row to the next) at (x, y) through `gc`, under its clip, as
// XPutImage of them would: copied from the atlas, after putting them
// there if it does not hold them yet. `put_on_miss` false finds only:
// pixels it does not hold are left to the caller. False, with nothing
// sent, when the atlas cannot draw them (no TrueColor visual of depth 24
// or more, a budget of 0, a miss left to the caller).
bool atlas_put(Display* display, Drawable drawable, GC gc, const std::uint32_t* pixels,
               std::size_t stride, int width, int height, int x, int y, bool put_on_miss = true);

// The same for words the caller knows by `key`, a number it never gives
// other words (of another size or other pixels): each piece is found by
// the key and its place within the words, never by its pixels, and the
// atlas keeps no copy of it. The caller's words (its record of what it
// put) are the copy, and are put when a piece is not held; with no words
// (`pixels` null) only what it holds all of is copied, and false, with
// nothing sent, when it does not.
bool atlas_put_known(Display* display, Drawable drawable, GC gc, std::uint64_t key,
                     const std::uint32_t* pixels, std::size_t stride, int width, int height, int x,
                     int y);

// The budget of the display's pixmaps in bytes; setting it drops what the
// atlas holds (0: no atlas).
void set_atlas_budget(Display* display, std::size_t bytes);

// Since the display's atlas was made or its budget last set.
struct AtlasStats {
    long hits = 0;                 // pieces copied that it held already
    long misses = 0;               // pieces put into it, then copied
    long evictions = 0;            // shelves or pages emptied for room
    long bytes_put = 0;            // of the pieces put into it
    std::size_t pixmap_bytes = 0;  // the server's pixmaps, now
    std::size_t held_bytes = 0;    // of the pieces held
    std::size_t copy_bytes = 0;    // of those found by their pixels, of which it keeps a copy
    int pages = 0;
};
AtlasStats atlas_stats(Display* display);

// For tests of the check against the program's copy: when set, every
// piece hashes alike, so that each one found is told apart by its words
// alone. Never set by the program.
extern bool atlas_hashes_collide_for_testing;
