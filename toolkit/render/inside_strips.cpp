// SPDX-License-Identifier: MIT
// Strips of shapes' insides, kept per display.
#include "toolkit/render/inside_strips.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "toolkit/render/per_display.h"

// While true, inside_strip answers 0 at once, before it looks up or makes anything for the
// display.
bool inside_strips_disabled_for_testing = false;

namespace {

struct Strip {
    // Only a quick filter: a hit also needs equal height, count and bands, so two lists sharing a
    // hash are not confused.
    std::uint64_t hash = 0;
    std::vector<InsideBand> bands;
    int height = 0;
    Pixmap pixmap = 0;
    unsigned long used = 0;  // when last handed out
};

struct Strips {
    Display* display = nullptr;
    // Comes from has_word_pixels; make_strip writes pixels as 32-bit words, so without it
    // inside_strip answers 0.
    bool usable = false;
    int depth = 0;
    GC gc = nullptr;  // unclipped, for the puts: the shared GC may hold a window's clip
    unsigned long clock = 0;
    std::vector<Strip> strips;
    // Kept by hand: whatever adds or erases a strip must change it by strip_bytes of that height,
    // or the budget check drifts.
    std::size_t bytes = 0;  // of the pixmaps
};

// Frees the strips and the GC on the server.
void release(Strips& t) {
    for (const Strip& strip : t.strips) XFreePixmap(t.display, strip.pixmap);
    if (t.gc != nullptr) XFreeGC(t.display, t.gc);
}

Strips* strips_for(Display* display) {
    return PerDisplay<Strips>::of(display, [](Display* d) {
        auto* t = new Strips;
        t->display = d;
        t->usable = has_word_pixels(d);
        t->depth = DefaultDepth(d, DefaultScreen(d));
        return t;
    });
}

// Each step mixes in the hash so far, so the same bands in another order normally hash
// differently.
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

// Makes the strip's pixmap: its first column put, the rest copied from it
// on the server, doubling, so that a link carries one column only.
Pixmap make_strip(Strips& t, const InsideBand* bands, std::size_t count, int height) {
    Display* d = t.display;
    const Window root = RootWindow(d, DefaultScreen(d));
    if (t.gc == nullptr) {
        XGCValues values;
        // Otherwise each XCopyArea below would queue a NoExpose event.
        values.graphics_exposures = False;
        t.gc = XCreateGC(d, root, GCGraphicsExposures, &values);
    }
    std::vector<std::uint32_t> column;  // made once a strip: not a repaint's cost
    column.reserve(static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < count; ++i)
        column.insert(column.end(), static_cast<std::size_t>(bands[i].rows), bands[i].pixel);
    // One 32-bit pixel a row, hence the 4 bytes per line. The image uses the column's own storage,
    // which must outlive the put.
    XImage* image = XCreateImage(
        d, DefaultVisual(d, DefaultScreen(d)), static_cast<unsigned>(t.depth), ZPixmap, 0,
        reinterpret_cast<char*>(column.data()), 1, static_cast<unsigned>(height), 32, 4);
    if (image == nullptr) return 0;
    image->byte_order = LSBFirst;
    const Pixmap pixmap = XCreatePixmap(d, root, inside_strip_width, static_cast<unsigned>(height),
                                        static_cast<unsigned>(t.depth));
    XPutImage(d, pixmap, t.gc, image, 0, 0, 0, 0, 1, static_cast<unsigned>(height));
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
    // Copies what is done beside itself, never more than is done, so source and target don't
    // overlap. For a width of 100 the copies are 1, 2, 4, 8, 16 and 32 columns, then the last 36.
    for (int done = 1; done < inside_strip_width; done *= 2) {
        const int more = std::min(done, inside_strip_width - done);
        XCopyArea(d, pixmap, pixmap, t.gc, 0, 0, static_cast<unsigned>(more),
                  static_cast<unsigned>(height), done, 0);
    }
    return pixmap;
}

std::size_t strip_bytes(int height) {
    return static_cast<std::size_t>(height) * inside_strip_width * 4;
}

}  // namespace

// Answers 0 when no strip can be had. The table keeps ownership of the pixmap, and a later call
// may free it to make room, so use it before asking for another.
Pixmap inside_strip(Display* display, const InsideBand* bands, std::size_t count) {
    if (inside_strips_disabled_for_testing || count == 0) return 0;
    Strips* t = strips_for(display);
    if (t == nullptr || !t->usable) return 0;
    int height = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Subtracting keeps the sum from overflowing: at height 32000, 767 more rows pass and 768
        // are refused.
        if (bands[i].rows <= 0 || bands[i].rows > 32767 - height) return 0;
        height += bands[i].rows;
    }
    // A strip larger than the whole budget would empty the table below and still not fit.
    if (strip_bytes(height) > inside_strip_budget) return 0;
    const std::uint64_t hash = hash_bands(bands, count);
    // Ticks for hits and misses alike, so the smallest `used` marks the strip left longest.
    ++t->clock;
    for (Strip& strip : t->strips) {
        if (strip.hash == hash && strip.height == height && strip.bands.size() == count &&
            std::equal(bands, bands + count, strip.bands.begin())) {
            strip.used = t->clock;
            return strip.pixmap;
        }
    }
    // Room first: the least recently used go until the new one fits.
    while (!t->strips.empty() && t->bytes + strip_bytes(height) > inside_strip_budget) {
        auto oldest =
            std::min_element(t->strips.begin(), t->strips.end(),
                             [](const Strip& a, const Strip& b) { return a.used < b.used; });
        XFreePixmap(display, oldest->pixmap);
        // Must come before the erase, which invalidates `oldest`.
        t->bytes -= strip_bytes(oldest->height);
        t->strips.erase(oldest);
    }
    const Pixmap pixmap = make_strip(*t, bands, count, height);
    // Nothing is recorded on failure, though strips dropped to make room stay gone.
    if (pixmap == 0) return 0;
    t->strips.push_back(
        Strip{hash, std::vector<InsideBand>(bands, bands + count), height, pixmap, t->clock});
    t->bytes += strip_bytes(height);
    return pixmap;
}

InsideStripStats inside_strip_stats(Display* display) {
    InsideStripStats stats;
    PerDisplay<Strips>::visit(display, [&](const Strips& t) {
        stats.strips = static_cast<int>(t.strips.size());
        stats.pixmap_bytes = t.bytes;
    });
    return stats;
}
