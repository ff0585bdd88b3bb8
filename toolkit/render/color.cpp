// SPDX-License-Identifier: MIT
#include "toolkit/render/color.h"

#include <algorithm>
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
        // The screen fills the high 32 bits and the colour the low ones, so neither disturbs the
        // other: screen 1 with 0xFF0000 hashes 0x100FF0000.
        h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(key.screen) << 32) | key.rgb) +
             0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

std::unordered_map<PixelKey, unsigned long, PixelHash>& pixel_cache() {
    static std::unordered_map<PixelKey, unsigned long, PixelHash> cache;
    return cache;
}

// Keeps the low byte of each channel, so 256 packs as 0 and -1 as 255. The shift and 16-bit cast
// in rgb_to_xcolor wrap the same way, so a key still matches the colour requested.
std::uint32_t pack_rgb(int red, int green, int blue) {
    return (static_cast<std::uint32_t>(red & 0xFF) << 16) |
           (static_cast<std::uint32_t>(green & 0xFF) << 8) |
           static_cast<std::uint32_t>(blue & 0xFF);
}

// One channel as the server resolves it: the 16-bit value cut to the
// visual's bits per RGB and widened again, then the nearest entry of the
// channel's static map (the first of equals), whose entries the server
// spreads evenly over the channel's mask and cuts the same way. The
// entry's index is the channel's part of the pixel.
unsigned long channel_index(unsigned short value, unsigned long mask, int bits_per_rgb,
                            unsigned short& resolved) {
    if (mask == 0) return 0;
    int offset = 0;
    while (((mask >> offset) & 1u) == 0) ++offset;
    const unsigned long limit = mask >> offset;
    const int bits = std::clamp(bits_per_rgb, 1, 16);
    const int shift = 16 - bits;
    const unsigned long lim = (1ul << bits) - 1;
    const long wanted = static_cast<long>(((static_cast<unsigned long>(value) >> shift) * 65535ul) / lim);
    unsigned long best = 0;
    unsigned long best_distance = ~0ul;
    unsigned short best_value = 0;
    for (unsigned long i = 0; i <= limit; ++i) {
        const unsigned long entry = ((((i * 65535ul) / limit) >> shift) * 65535ul) / lim;
        const long d = static_cast<long>(entry) - wanted;
        const unsigned long distance = static_cast<unsigned long>(d * d);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
            best_value = static_cast<unsigned short>(entry);
        }
    }
    resolved = best_value;
    return best << offset;
}

}  // namespace

void true_color_pixel(const Visual& visual, int depth, XColor& color) {
    const unsigned long masks = visual.red_mask | visual.green_mask | visual.blue_mask;
    // A 32-bit visual's pixel has its spare bits set (an opaque alpha).
    const unsigned long alpha = depth >= 32 ? ~masks & 0xFFFFFFFFul : 0;
    unsigned short red = 0, green = 0, blue = 0;
    color.pixel = channel_index(color.red, visual.red_mask, visual.bits_per_rgb, red) |
                  channel_index(color.green, visual.green_mask, visual.bits_per_rgb, green) |
                  channel_index(color.blue, visual.blue_mask, visual.bits_per_rgb, blue) | alpha;
    color.red = red;
    color.green = green;
    color.blue = blue;
}

bool alloc_color(Display* display, int screen, XColor& color) {
    ++text_cache_counters().color_allocs;
    const Visual* visual = DefaultVisual(display, screen);
    if (visual->c_class == TrueColor) {
        true_color_pixel(*visual, DefaultDepth(display, screen), color);
        return true;
    }
    return XAllocColor(display, DefaultColormap(display, screen), &color) != 0;
}

// Forgets the pixels without freeing their colormap entries; the next alloc_pixel for a colour
// asks the server again.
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
    if (!alloc_color(display, screen, color)) {
        return BlackPixel(display, screen);
    }
    if (use_cache) cache.insert_or_assign(key, color.pixel);
    return color.pixel;
}
