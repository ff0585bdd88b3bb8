// SPDX-License-Identifier: MIT
// The switch the font, text-width and colour caches share, and their
// counts of what they asked of Xlib. BRAMBLE_NO_CACHE=1 (or "on") turns
// all three off. Below both text.h and color.h, which each include it and
// not each other. Main thread only.
#pragma once

// The switch as resolved from the environment on first use; asked on
// every text width, so the question is inline.
enum class CacheSwitch : unsigned char { unknown, enabled, disabled };
extern CacheSwitch cache_switch;
CacheSwitch resolve_cache_switch();

// True when BRAMBLE_NO_CACHE switched the caches off (resolved once).
inline bool text_caches_disabled() {
    const CacheSwitch value =
        cache_switch != CacheSwitch::unknown ? cache_switch : resolve_cache_switch();
    return value == CacheSwitch::disabled;
}
// Forgets the resolved value, so that the next question reads the
// environment again (reset_text_caches_for_testing).
void reset_cache_switch();

// Seam for tests and benchmarks: how often each cache went to Xlib.
struct TextCacheCounters {
    long font_loads = 0;      // XLoadQueryFont calls
    long width_measures = 0;  // XTextWidth calls
    long color_allocs = 0;    // colours resolved to a pixel (alloc_color calls)
    long width_cache_clears = 0;
};
TextCacheCounters& text_cache_counters();
