// SPDX-License-Identifier: MIT
#include "toolkit/render/color.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "toolkit/render/cache_switch.h"

namespace {

// --- pixel cache: (display, screen, 0xRRGGBB) ------------------------------

struct PixelKey {
    Display* display;
    int screen;
    std::uint32_t rgb;
    bool operator==(const PixelKey&) const = default;
};

struct PixelHash {
    std::size_t operator()(const PixelKey& key) const {
        std::size_t h = std::hash<Display*>{}(key.display);
        h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(key.screen) << 32) | key.rgb) +
             0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

std::unordered_map<PixelKey, unsigned long, PixelHash>& pixel_cache() {
    static std::unordered_map<PixelKey, unsigned long, PixelHash> cache;
    return cache;
}

std::uint32_t pack_rgb(int red, int green, int blue) {
    return (static_cast<std::uint32_t>(red & 0xFF) << 16) |
           (static_cast<std::uint32_t>(green & 0xFF) << 8) |
           static_cast<std::uint32_t>(blue & 0xFF);
}

}  // namespace

void clear_pixel_cache() { pixel_cache().clear(); }

XColor rgb_to_xcolor(int red, int green, int blue) {
    XColor color{};
    // Shifted, not widened by 257: 255 asks for 0xFF00. The server keeps
    // only the high bits on common visuals, so both give the same pixel.
    color.red = static_cast<unsigned short>(red << 8);
    color.green = static_cast<unsigned short>(green << 8);
    color.blue = static_cast<unsigned short>(blue << 8);
    color.flags = DoRed | DoGreen | DoBlue;
    return color;
}

unsigned long alloc_pixel(Display* display, int screen, int red, int green, int blue) {
    const bool use_cache = !text_caches_disabled();
    const PixelKey key{display, screen, pack_rgb(red, green, blue)};
    auto& cache = pixel_cache();
    if (use_cache) {
        auto found = cache.find(key);
        if (found != cache.end()) return found->second;
    }
    XColor color = rgb_to_xcolor(red, green, blue);
    ++text_cache_counters().color_allocs;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color)) {
        return BlackPixel(display, screen);
    }
    if (use_cache) cache.insert_or_assign(key, color.pixel);
    return color.pixel;
}
