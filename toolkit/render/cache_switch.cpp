// SPDX-License-Identifier: MIT
#include "toolkit/render/cache_switch.h"

#include <cstdlib>
#include <cstring>

CacheSwitch cache_switch = CacheSwitch::unknown;

CacheSwitch resolve_cache_switch() {
    const char* value = std::getenv("BRAMBLE_NO_CACHE");
    // Only these two exact spellings count; "true", "ON", "0" leave the
    // caches on, so a stray value never silently slows repaints.
    const bool off = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
    cache_switch = off ? CacheSwitch::disabled : CacheSwitch::enabled;
    return cache_switch;
}

void reset_cache_switch() { cache_switch = CacheSwitch::unknown; }

TextCacheCounters& text_cache_counters() {
    static TextCacheCounters counters;
    return counters;
}
