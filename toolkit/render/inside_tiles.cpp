// SPDX-License-Identifier: MIT
// Tiles of shapes' insides, kept per display.
#include "toolkit/render/inside_tiles.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <vector>

// For XESetCloseDisplay, of Xlib's interface for extensions; it defines
// min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

bool inside_tiles_disabled_for_testing = false;

namespace {

// A window shows a dozen shapes with insides; a few dozen leave room for
// hovered and pressed looks and a theme's second style.
constexpr std::size_t max_tiles = 48;

struct Tile {
    std::uint64_t hash = 0;
    std::vector<InsideBand> bands;
    int height = 0;
    Pixmap pixmap = 0;
    unsigned long used = 0;  // when last handed out
};

struct Tiles {
    Display* display = nullptr;
    bool usable = false;
    int depth = 0;
    GC gc = nullptr;  // unclipped, for the puts: the shared GC may hold a window's clip
    unsigned long clock = 0;
    std::vector<Tile> tiles;
    std::vector<std::uint32_t> column;  // a tile's pixels while it is put
};

std::mutex registry_mutex;
std::vector<Tiles*> registry;

bool supports(Display* display) {
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    if (DefaultVisual(display, screen)->c_class != TrueColor || depth < 24) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);  // Xlib's own copy
    bool ok = false;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    }
    if (formats != nullptr) XFree(formats);
    return ok;
}

int forget_display(Display* display, XExtCodes*) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if ((*it)->display != display) continue;
        for (const Tile& t : (*it)->tiles) XFreePixmap(display, t.pixmap);
        if ((*it)->gc != nullptr) XFreeGC(display, (*it)->gc);
        delete *it;
        registry.erase(it);
        break;
    }
    return 0;
}

Tiles* tiles_for(Display* display) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (Tiles* t : registry) {
        if (t->display == display) return t;
    }
    // Without word of the display's closing, a later connection at the
    // same address would find this one's pixmaps.
    XExtCodes* codes = XAddExtension(display);
    if (codes == nullptr) return nullptr;
    XESetCloseDisplay(display, codes->extension, forget_display);
    auto* t = new Tiles;
    t->display = display;
    t->usable = supports(display);
    t->depth = DefaultDepth(display, DefaultScreen(display));
    registry.push_back(t);
    return t;
}

std::uint64_t hash_bands(const InsideBand* bands, std::size_t count) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
    for (std::size_t i = 0; i < count; ++i) {
        h = (h ^
             (std::uint64_t(static_cast<std::uint32_t>(bands[i].rows)) << 32 | bands[i].pixel)) *
            0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return h;
}

// Makes the tile's pixmap and puts its column into it.
Pixmap make_tile(Tiles& t, const InsideBand* bands, std::size_t count, int height) {
    Display* d = t.display;
    const Window root = RootWindow(d, DefaultScreen(d));
    if (t.gc == nullptr) t.gc = XCreateGC(d, root, 0, nullptr);
    t.column.clear();
    for (std::size_t i = 0; i < count; ++i)
        t.column.insert(t.column.end(), bands[i].rows, bands[i].pixel);
    XImage* image = XCreateImage(
        d, DefaultVisual(d, DefaultScreen(d)), static_cast<unsigned>(t.depth), ZPixmap, 0,
        reinterpret_cast<char*>(t.column.data()), 1, static_cast<unsigned>(height), 32, 4);
    if (image == nullptr) return 0;
    image->byte_order = LSBFirst;
    const Pixmap pixmap =
        XCreatePixmap(d, root, 1, static_cast<unsigned>(height), static_cast<unsigned>(t.depth));
    XPutImage(d, pixmap, t.gc, image, 0, 0, 0, 0, 1, static_cast<unsigned>(height));
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
    return pixmap;
}

}  // namespace

Pixmap inside_tile(Display* display, const InsideBand* bands, std::size_t count) {
    if (inside_tiles_disabled_for_testing || count == 0) return 0;
    Tiles* t = tiles_for(display);
    if (t == nullptr || !t->usable) return 0;
    int height = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bands[i].rows <= 0 || bands[i].rows > 32767 - height) return 0;
        height += bands[i].rows;
    }
    const std::uint64_t hash = hash_bands(bands, count);
    ++t->clock;
    for (Tile& tile : t->tiles) {
        if (tile.hash == hash && tile.height == height && tile.bands.size() == count &&
            std::equal(bands, bands + count, tile.bands.begin())) {
            tile.used = t->clock;
            return tile.pixmap;
        }
    }
    const Pixmap pixmap = make_tile(*t, bands, count, height);
    if (pixmap == 0) return 0;
    if (t->tiles.size() >= max_tiles) {
        auto oldest =
            std::min_element(t->tiles.begin(), t->tiles.end(),
                             [](const Tile& a, const Tile& b) { return a.used < b.used; });
        XFreePixmap(display, oldest->pixmap);
        t->tiles.erase(oldest);
    }
    t->tiles.push_back(
        Tile{hash, std::vector<InsideBand>(bands, bands + count), height, pixmap, t->clock});
    return pixmap;
}

InsideTileStats inside_tile_stats(Display* display) {
    InsideTileStats stats;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const Tiles* t : registry) {
        if (t->display != display) continue;
        for (const Tile& tile : t->tiles) {
            ++stats.tiles;
            stats.pixmap_bytes += static_cast<std::size_t>(tile.height) * 4;
        }
    }
    return stats;
}
