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

// What XAllocColor on the screen's default colormap answers for `color`
// (its pixel, and the red, green and blue it stands for): on a TrueColor
// default visual computed from the visual, with no request, as the X
// server derives it (each channel scaled to the visual's bits per RGB and
// matched to the nearest entry of its static map); on any other visual
// (PseudoColor, DirectColor, ...) XAllocColor itself. False when the
// allocation fails.
bool alloc_color(Display* display, int screen, XColor& color);

// The TrueColor answer alone, for a visual of `depth`: what the server's
// AllocColor gives on it.
void true_color_pixel(const Visual& visual, int depth, XColor& color);

// Empties the cache (reset_text_caches_for_testing calls it).
void clear_pixel_cache();
