// SPDX-License-Identifier: MIT
// Fonts and text measurement, each behind a process-wide cache (colour
// pixels have theirs in color.h, switched and counted with these:
// cache_switch.h).
//
// Widgets measure the same strings on every repaint; the caches turn those
// into lookups with no server request. BRAMBLE_NO_CACHE=1 (or "on") turns
// all three caches off. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "toolkit/render/cache_switch.h"

XFontStruct* load_font_cached(Display* display, const std::string& name);

// Width in pixels; 8 per byte without a font.
int text_width(const XFontStruct* font, std::string_view text);

// `text` shortened with "..." to fit max_width pixels in the font
// (context.h has the form that takes a style's).
std::string fit_text(const XFontStruct* font, std::string_view text, int max_width);

// Number of entries in the width cache (for the bound of 8192).
std::size_t width_cache_size();

// Forget every cached entry (the pixel cache's too) and the resolved BRAMBLE_NO_CACHE value, so a
// test can start afresh. Never called by the program.
void reset_text_caches_for_testing();
