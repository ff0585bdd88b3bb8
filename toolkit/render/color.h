// SPDX-License-Identifier: MIT
// X colours for 8-bit RGB triples, behind a process-wide cache keyed by
// display, screen and colour; BRAMBLE_NO_CACHE turns it off with the text
// caches (text.h), whose counters it shares (cache_switch.h). Main thread
// only.
#pragma once

#include <X11/Xlib.h>

// 8-bit channels, each shifted left by 8 for the X colour; the screen's
// black pixel when the allocation fails.
unsigned long alloc_pixel(Display* display, int screen, int red, int green, int blue);

// The colour alloc_pixel asks the server for: channels shifted left by 8,
// all three channel flags set.
XColor rgb_to_xcolor(int red, int green, int blue);

// Empties the cache (reset_text_caches_for_testing calls it).
void clear_pixel_cache();
