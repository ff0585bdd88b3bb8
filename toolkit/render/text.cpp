// SPDX-License-Identifier: MIT
#include "toolkit/render/text.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/render/color.h"
#include "toolkit/render/width_cache.h"

namespace {

// --- font cache: (display, name) -------------------------------------------

struct FontKey {
    Display* display;
    std::string name;
};

struct FontKeyView {
    Display* display;
    std::string_view name;
};

// Transparent so a lookup compares against the caller's string without
// copying it into a key.
struct FontLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if (a.display != b.display) return std::less<Display*>{}(a.display, b.display);
        return std::string_view(a.name) < std::string_view(b.name);
    }
};

std::map<FontKey, XFontStruct*, FontLess>& font_cache() {
    static std::map<FontKey, XFontStruct*, FontLess> cache;
    return cache;
}

// Every font ever loaded, cached or not. Fonts live as long as the
// process (styles hold them without owning them); keeping them here also
// keeps them reachable after a cache reset, so leak checkers do not
// mistake them for lost memory.
// Deliberately never destroyed: leak checkers run after static
// destructors, and must still find the fonts through it.
std::vector<XFontStruct*>& loaded_fonts() {
    static auto* fonts = new std::vector<XFontStruct*>;
    return *fonts;
}

// --- width cache: the font id and the text bytes ------------------------

// The key holds the font id and the text, as the decimal id, a NUL and
// the text bytes would; they are kept apart so that no key needs to be
// assembled. See width_cache.h for what an entry costs.
constexpr std::size_t width_cache_limit = 8192;

WidthTable& width_cache() {
    static WidthTable cache;
    return cache;
}

int measure(const XFontStruct* font, std::string_view text) {
    ++text_cache_counters().width_measures;
    // XTextWidth counts in int; a longer text would wrap to a negative count.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), length);
}

// Reused by fit_text for "prefix..." candidates, for the same reason as
// the width key buffer.
std::string& candidate_buffer() {
    static std::string buffer;
    return buffer;
}

constexpr std::string_view ellipsis = "...";

}  // namespace

std::size_t width_cache_size() { return width_cache().size(); }

void reset_text_caches_for_testing() {
    font_cache().clear();
    width_cache().clear();
    clear_pixel_cache();
    reset_cache_switch();
}

XFontStruct* load_font_cached(Display* display, const std::string& name) {
    if (name.empty()) return nullptr;
    const bool use_cache = !text_caches_disabled();
    auto& cache = font_cache();
    if (use_cache) {
        auto found = cache.find(FontKeyView{display, name});
        if (found != cache.end()) return found->second;
    }
    ++text_cache_counters().font_loads;
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    // A failure is not remembered: the name is asked of the server again
    // next time, so a font path fixed at run time is picked up.
    if (font) loaded_fonts().push_back(font);
    if (font && use_cache) cache.insert_or_assign(FontKey{display, name}, font);
    return font;
}

int text_width(const XFontStruct* font, std::string_view text) {
    if (!font) return static_cast<int>(text.size() * 8);
    if (text_caches_disabled()) return measure(font, text);
    WidthTable& cache = width_cache();
    const auto font_id = static_cast<std::uint32_t>(font->fid);  // X ids have 29 bits
    int width = 0;
    if (cache.find(font_id, text, width)) return width;
    width = measure(font, text);
    // Dropping the whole table keeps memory flat without per-entry
    // bookkeeping on the hit path.
    if (cache.size() > width_cache_limit) {
        cache.clear();
        ++text_cache_counters().width_cache_clears;
    }
    cache.insert(font_id, text, width);
    return width;
}

std::string fit_text(const XFontStruct* font, std::string_view text, int max_width) {
    if (max_width <= 0) return std::string();
    if (text_width(font, text) <= max_width) return std::string(text);
    const int ellipsis_width = text_width(font, ellipsis);
    std::size_t keep = text.size();
    if (max_width < ellipsis_width) {
        // Not even "..." fits: the bare prefix that does, maybe none.
        while (keep > 0 && text_width(font, text.substr(0, keep)) > max_width) --keep;
        return std::string(text.substr(0, keep));
    }
    std::string& candidate = candidate_buffer();
    candidate.assign(text);
    candidate.append(ellipsis);
    while (keep > 0 && text_width(font, candidate) > max_width) {
        --keep;
        candidate.erase(keep, 1);  // the byte just before "..."
    }
    std::string result;
    result.reserve(keep + ellipsis.size());
    result.append(text.substr(0, keep));
    result.append(ellipsis);
    return result;
}
