// SPDX-License-Identifier: MIT
// Shape images kept on the server: pages, shelves, the index of pieces by
// the hash of their pixels, and the copy that draws one.
#include "toolkit/render/atlas.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "toolkit/render/per_display.h"


bool atlas_hashes_collide_for_testing = false;

namespace {

// A page is this many pixels wide and (with a budget of at least one full
// page) this many rows high: 256 KiB at 32 bits a pixel. A piece wider than
// a page, or taller than piece_rows, is kept as several.
constexpr int page_width = 1024;
constexpr int full_page_rows = 64;
constexpr int max_piece_rows = 32;
// Shelves are a power of two rows high, at least this: a part of three
// rows and one of four share a class.
constexpr int min_shelf_rows = 4;

struct Page {
    Pixmap pixmap = 0;  // 0: not made yet, or emptied
    // What the pixmap's slots found by their pixels hold: each shelf's
    // pieces one after the other in its share of the rows (a piece's words
    // row by row, its width apart), so that the program's memory grows by
    // little more than the pieces, whatever their shelves' height. Made
    // with the first such piece, and left uninitialised.
    std::unique_ptr<std::uint32_t[]> copy;
    int used_rows = 0;  // shelves lie in [0, used_rows)
    std::uint64_t last_used = 0;
};

struct Shelf {
    int page = -1;  // -1: free for reuse
    int y = 0;
    int rows = 0;  // its class: the pieces it holds are at most this high
    int next_x = 0;
    std::size_t copy_used = 0;  // words of its share of the page's copy
    std::uint64_t last_used = 0;
    int first_slot = -1;
};

struct Slot {
    std::uint64_t hash = 0;
    int shelf = -1;
    int x = 0, y = 0, width = 0, height = 0;
    int next = -1;          // the next slot of its shelf, or of the free list
    std::size_t words = 0;  // where its copy starts in its page's
    // Found by the caller's key and its place within the keyed words
    // (key_x, key_y), not by its pixels: it has no copy.
    bool keyed = false;
    std::uint64_t key = 0;
    int key_x = 0, key_y = 0;
};

// Where a piece comes from: its pixels, and, for keyed words, the key and
// the piece's place within them.
struct PieceSource {
    const std::uint32_t* pixels = nullptr;
    std::size_t stride = 0;
    int width = 0, height = 0;
    bool keyed = false;
    std::uint64_t key = 0;
    int key_x = 0, key_y = 0;
};

struct Atlas {
    Display* display = nullptr;
    bool usable = false;  // a visual the shapes are blended for
    Visual* visual = nullptr;
    int depth = 0;
    std::size_t budget = default_atlas_budget;
    int page_rows = 0, max_pages = 0, piece_rows = 0;

    std::vector<Page> pages;
    std::vector<Shelf> shelves;
    std::vector<Slot> slots;
    int free_slot = -1;
    // Slot ids by hash, open addressing with linear probing; -1 is empty.
    std::vector<int> index;
    std::size_t live_slots = 0;

    GC put_gc = nullptr;   // into the pages, unclipped
    GC copy_gc = nullptr;  // out of them: the caller's clip, no exposure events
    // The caller's GC whose clip copy_gc carries, its values then, and
    // the serial of the request after the last one the atlas sent: while
    // nothing else was sent, the server's GC cannot have changed.
    GC synced = nullptr;
    XGCValues synced_values{};
    unsigned long synced_serial = 0;

    std::uint64_t tick = 0;
    AtlasStats stats;
};

void plan_geometry(Atlas& a) {
    constexpr std::size_t row_bytes = std::size_t{page_width} * 4;
    a.page_rows = 0;
    a.max_pages = 0;
    a.piece_rows = 0;
    if (a.budget >= row_bytes * full_page_rows) {
        a.page_rows = full_page_rows;
        a.max_pages = static_cast<int>(a.budget / (row_bytes * full_page_rows));
    } else {
        const std::size_t rows = a.budget / row_bytes;
        if (rows < min_shelf_rows) return;
        a.page_rows = static_cast<int>(std::bit_floor(rows));
        a.max_pages = 1;
    }
    a.piece_rows = std::min(max_piece_rows, a.page_rows);
}

// Forgets every piece and frees the pages on the server.
void empty_atlas(Atlas& a) {
    for (Page& page : a.pages) {
        if (page.pixmap != 0) XFreePixmap(a.display, page.pixmap);
    }
    if (a.put_gc != nullptr) XFreeGC(a.display, a.put_gc);
    if (a.copy_gc != nullptr) XFreeGC(a.display, a.copy_gc);
    a.put_gc = a.copy_gc = nullptr;
    a.synced = nullptr;
    a.pages.clear();
    a.shelves.clear();
    a.slots.clear();
    a.free_slot = -1;
    a.index.clear();
    a.live_slots = 0;
}

// ---- one atlas a display, dropped when it closes

void release(Atlas& a) { empty_atlas(a); }

Atlas* atlas_for(Display* display) {
    return PerDisplay<Atlas>::of(display, [](Display* d) {
        auto* a = new Atlas;
        a->display = d;
        a->usable = has_word_pixels(d);
        a->visual = DefaultVisual(d, DefaultScreen(d));
        a->depth = DefaultDepth(d, DefaultScreen(d));
        plan_geometry(*a);
        return a;
    });
}

// ---- the index

std::uint64_t mix(std::uint64_t acc, std::uint64_t value) {
    return std::rotl((acc ^ value) * 0x9E3779B97F4A7C15ull, 31);
}

std::uint64_t load_pair(const std::uint32_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four lanes, so that the multiplies of one row overlap.
std::uint64_t hash_piece(const std::uint32_t* pixels, std::size_t stride, int width, int height) {
    if (atlas_hashes_collide_for_testing) return 42;
    std::uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                             0x082EFA98EC4E6C89ull};
    lane[0] ^= static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height);
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* p = pixels + static_cast<std::size_t>(row) * stride;
        int i = 0;
        for (; i + 8 <= width; i += 8) {
            lane[0] = mix(lane[0], load_pair(p + i));
            lane[1] = mix(lane[1], load_pair(p + i + 2));
            lane[2] = mix(lane[2], load_pair(p + i + 4));
            lane[3] = mix(lane[3], load_pair(p + i + 6));
        }
        for (; i < width; ++i) lane[i & 3] = mix(lane[i & 3], p[i]);
        lane[row & 3] = mix(lane[row & 3], static_cast<std::uint64_t>(row));
    }
    std::uint64_t h =
        lane[0] ^ std::rotl(lane[1], 17) ^ std::rotl(lane[2], 34) ^ std::rotl(lane[3], 51);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// A keyed piece's hash: of its key and place, which alone find it.
std::uint64_t hash_key(std::uint64_t key, int x, int y) {
    std::uint64_t h = mix(mix(0x452821E638D01377ull, key),
                          static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32 |
                              static_cast<std::uint32_t>(y));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

bool same_pixels(const Atlas& a, const Slot& s, const std::uint32_t* pixels, std::size_t stride) {
    const Page& page =
        a.pages[static_cast<std::size_t>(a.shelves[static_cast<std::size_t>(s.shelf)].page)];
    const std::size_t width = static_cast<std::size_t>(s.width);
    const std::uint32_t* held = page.copy.get() + s.words;
    for (int row = 0; row < s.height; ++row, held += width) {
        if (std::memcmp(held, pixels + static_cast<std::size_t>(row) * stride, width * 4) != 0)
            return false;
    }
    return true;
}

bool matches(const Atlas& a, const Slot& s, const PieceSource& p) {
    if (s.keyed != p.keyed || s.width != p.width || s.height != p.height) return false;
    if (p.keyed) return s.key == p.key && s.key_x == p.key_x && s.key_y == p.key_y;
    return same_pixels(a, s, p.pixels, p.stride);
}

int find_slot(const Atlas& a, std::uint64_t hash, const PieceSource& p) {
    if (a.index.empty()) return -1;
    const std::size_t mask = a.index.size() - 1;
    for (std::size_t i = hash & mask; a.index[i] >= 0; i = (i + 1) & mask) {
        const Slot& s = a.slots[static_cast<std::size_t>(a.index[i])];
        if (s.hash == hash && matches(a, s, p)) return a.index[i];
    }
    return -1;
}

void index_insert(Atlas& a, int id) {
    const std::size_t mask = a.index.size() - 1;
    std::size_t i = a.slots[static_cast<std::size_t>(id)].hash & mask;
    while (a.index[i] >= 0) i = (i + 1) & mask;
    a.index[i] = id;
}

// Keeps the index at most half full.
void index_reserve(Atlas& a, std::size_t slots) {
    if (slots * 2 <= a.index.size()) return;
    std::size_t size = std::max<std::size_t>(a.index.size(), 1024);
    while (slots * 2 > size) size *= 2;
    a.index.assign(size, -1);
    for (std::size_t id = 0; id < a.slots.size(); ++id) {
        if (a.slots[id].shelf >= 0) index_insert(a, static_cast<int>(id));
    }
}

// Linear probing's deletion: the entries after the hole that may not
// stay past it move back into it.
void index_remove(Atlas& a, int id) {
    const std::size_t mask = a.index.size() - 1;
    std::size_t i = a.slots[static_cast<std::size_t>(id)].hash & mask;
    while (a.index[i] != id) i = (i + 1) & mask;
    std::size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (a.index[j] < 0) break;
        const std::size_t home = a.slots[static_cast<std::size_t>(a.index[j])].hash & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        a.index[i] = a.index[j];
        i = j;
    }
    a.index[i] = -1;
}

// ---- room

void empty_shelf(Atlas& a, Shelf& shelf) {
    for (int id = shelf.first_slot; id >= 0;) {
        Slot& s = a.slots[static_cast<std::size_t>(id)];
        const int next = s.next;
        index_remove(a, id);
        s.shelf = -1;
        s.next = a.free_slot;
        a.free_slot = id;
        --a.live_slots;
        id = next;
    }
    shelf.first_slot = -1;
    shelf.next_x = 0;
    shelf.copy_used = 0;
}

int new_shelf(Atlas& a, int page, int rows) {
    Page& p = a.pages[static_cast<std::size_t>(page)];
    Shelf shelf;
    shelf.page = page;
    shelf.y = p.used_rows;
    shelf.rows = rows;
    p.used_rows += rows;
    for (std::size_t i = 0; i < a.shelves.size(); ++i) {
        if (a.shelves[i].page < 0) {
            a.shelves[i] = shelf;
            return static_cast<int>(i);
        }
    }
    a.shelves.push_back(shelf);
    return static_cast<int>(a.shelves.size()) - 1;
}

bool make_gcs(Atlas& a, Drawable on) {
    if (a.put_gc != nullptr) return true;
    a.put_gc = XCreateGC(a.display, on, 0, nullptr);
    XGCValues values;
    values.graphics_exposures = False;
    a.copy_gc = XCreateGC(a.display, on, GCGraphicsExposures, &values);
    a.synced = nullptr;
    return a.put_gc != nullptr && a.copy_gc != nullptr;
}

int new_page(Atlas& a) {
    Page page;
    page.pixmap =
        XCreatePixmap(a.display, RootWindow(a.display, DefaultScreen(a.display)), page_width,
                      static_cast<unsigned>(a.page_rows), static_cast<unsigned>(a.depth));
    if (page.pixmap == 0 || !make_gcs(a, page.pixmap)) return -1;
    a.pages.push_back(std::move(page));
    return static_cast<int>(a.pages.size()) - 1;
}

// A shelf of `rows` with room for `width` more pixels: one that has it, a
// new one on a page with rows to spare or on a new page within the
// budget, or, the budget taken, the least recently used shelf of the
// class emptied, or else the least recently used page.
int shelf_for(Atlas& a, int width, int rows) {
    int oldest = -1;
    for (std::size_t i = 0; i < a.shelves.size(); ++i) {
        const Shelf& s = a.shelves[i];
        if (s.page < 0 || s.rows != rows) continue;
        if (s.next_x + width <= page_width) return static_cast<int>(i);
        if (oldest < 0 || s.last_used < a.shelves[static_cast<std::size_t>(oldest)].last_used)
            oldest = static_cast<int>(i);
    }
    for (std::size_t p = 0; p < a.pages.size(); ++p) {
        if (a.pages[p].used_rows + rows <= a.page_rows)
            return new_shelf(a, static_cast<int>(p), rows);
    }
    if (static_cast<int>(a.pages.size()) < a.max_pages) {
        const int page = new_page(a);
        return page < 0 ? -1 : new_shelf(a, page, rows);
    }
    ++a.stats.evictions;
    if (oldest >= 0) {
        empty_shelf(a, a.shelves[static_cast<std::size_t>(oldest)]);
        return oldest;
    }
    if (a.pages.empty()) return -1;
    std::size_t page = 0;
    for (std::size_t p = 1; p < a.pages.size(); ++p) {
        if (a.pages[p].last_used < a.pages[page].last_used) page = p;
    }
    for (Shelf& s : a.shelves) {
        if (s.page != static_cast<int>(page)) continue;
        empty_shelf(a, s);
        s.page = -1;
    }
    a.pages[page].used_rows = 0;
    return new_shelf(a, static_cast<int>(page), rows);
}

void touch(Atlas& a, const Slot& s) {
    Shelf& shelf = a.shelves[static_cast<std::size_t>(s.shelf)];
    shelf.last_used = a.tick;
    a.pages[static_cast<std::size_t>(shelf.page)].last_used = a.tick;
}

// The request after the atlas's own, when nothing else came between since
// it last synced copy_gc.
void sent_own(Atlas& a, bool clean) {
    if (clean) a.synced_serial = NextRequest(a.display);
}

bool clean_since_sync(const Atlas& a) {
    return a.synced != nullptr && NextRequest(a.display) == a.synced_serial;
}

// Puts the piece into a new slot and, unless it is keyed, copies the
// program's copy of it; -1 when there is no room to be had.
int store(Atlas& a, std::uint64_t hash, const PieceSource& p) {
    const std::uint32_t* pixels = p.pixels;
    const std::size_t stride = p.stride;
    const int width = p.width, height = p.height;
    const int rows =
        std::max(min_shelf_rows, static_cast<int>(std::bit_ceil(static_cast<unsigned>(height))));
    index_reserve(a, a.live_slots + 1);
    const int shelf_id = shelf_for(a, width, rows);
    if (shelf_id < 0) return -1;
    Shelf& shelf = a.shelves[static_cast<std::size_t>(shelf_id)];
    int id = a.free_slot;
    if (id >= 0) {
        a.free_slot = a.slots[static_cast<std::size_t>(id)].next;
    } else {
        a.slots.emplace_back();
        id = static_cast<int>(a.slots.size()) - 1;
    }
    Slot& s = a.slots[static_cast<std::size_t>(id)];
    s = Slot{hash,
             shelf_id,
             shelf.next_x,
             shelf.y,
             width,
             height,
             shelf.first_slot,
             static_cast<std::size_t>(shelf.y) * page_width + shelf.copy_used,
             p.keyed,
             p.key,
             p.key_x,
             p.key_y};
    shelf.first_slot = id;
    shelf.next_x += width;
    const std::size_t words =
        p.keyed ? 0 : static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    shelf.copy_used += words;
    ++a.live_slots;
    index_insert(a, id);

    Page& page = a.pages[static_cast<std::size_t>(shelf.page)];
    if (!p.keyed) {
        if (page.copy == nullptr)
            page.copy.reset(new std::uint32_t[static_cast<std::size_t>(page_width) *
                                              static_cast<std::size_t>(a.page_rows)]);
        for (int row = 0; row < height; ++row) {
            std::memcpy(page.copy.get() + s.words +
                            static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                        pixels + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(width) * 4);
        }
    }
    XImage* image = XCreateImage(a.display, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(pixels)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 static_cast<int>(stride * 4));
    if (image == nullptr) {
        // Never on the server: the slot must not be found.
        index_remove(a, id);
        shelf.first_slot = s.next;
        shelf.next_x -= width;
        shelf.copy_used -= words;
        s.shelf = -1;
        s.next = a.free_slot;
        a.free_slot = id;
        --a.live_slots;
        return -1;
    }
    image->byte_order = LSBFirst;
    const bool clean = clean_since_sync(a);
    XPutImage(a.display, page.pixmap, a.put_gc, image, 0, 0, s.x, s.y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    sent_own(a, clean);
    image->data = nullptr;  // the caller's
    XDestroyImage(image);
    ++a.stats.misses;
    a.stats.bytes_put += static_cast<long>(width) * height * 4;
    return id;
}

constexpr unsigned long copied_values =
    GCFunction | GCPlaneMask | GCSubwindowMode | GCClipXOrigin | GCClipYOrigin;

// copy_gc draws as `gc` would: its function, planes, subwindow mode and
// clip, sent again unless nothing can have changed them since.
void sync_gc(Atlas& a, GC gc) {
    XGCValues now;
    XGetGCValues(a.display, gc, copied_values, &now);  // Xlib's own copy: no round trip
    if (a.synced == gc && clean_since_sync(a) && now.function == a.synced_values.function &&
        now.plane_mask == a.synced_values.plane_mask &&
        now.subwindow_mode == a.synced_values.subwindow_mode &&
        now.clip_x_origin == a.synced_values.clip_x_origin &&
        now.clip_y_origin == a.synced_values.clip_y_origin)
        return;
    XCopyGC(a.display, gc, copied_values | GCClipMask, a.copy_gc);
    a.synced = gc;
    a.synced_values = now;
}

void copy_out(Atlas& a, const Slot& s, Drawable drawable, GC gc, int x, int y) {
    const Shelf& shelf = a.shelves[static_cast<std::size_t>(s.shelf)];
    sync_gc(a, gc);
    XCopyArea(a.display, a.pages[static_cast<std::size_t>(shelf.page)].pixmap, drawable, a.copy_gc,
              s.x, s.y, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), x, y);
    a.synced_serial = NextRequest(a.display);
    touch(a, s);
}

// Piece (cx, cy) of the words: at most a page wide and piece_rows high.
PieceSource piece_at(const Atlas& a, const std::uint32_t* pixels, std::size_t stride, int width,
                     int height, int cx, int cy, const std::uint64_t* key) {
    PieceSource p;
    if (pixels != nullptr)
        p.pixels = pixels + static_cast<std::size_t>(cy) * stride + static_cast<std::size_t>(cx);
    p.stride = stride;
    p.width = std::min(page_width, width - cx);
    p.height = std::min(a.piece_rows, height - cy);
    if (key != nullptr) {
        p.keyed = true;
        p.key = *key;
        p.key_x = cx;
        p.key_y = cy;
    }
    return p;
}

std::uint64_t hash_of(const PieceSource& p) {
    return p.keyed ? hash_key(p.key, p.key_x, p.key_y)
                   : hash_piece(p.pixels, p.stride, p.width, p.height);
}

bool put_pieces(Display* display, Drawable drawable, GC gc, const std::uint32_t* pixels,
                std::size_t stride, int width, int height, int x, int y, bool put_on_miss,
                const std::uint64_t* key) {
    if (width <= 0 || height <= 0) return true;
    Atlas* a = atlas_for(display);
    if (a == nullptr || !a->usable || a->max_pages == 0) return false;
    ++a->tick;
    if (!put_on_miss) {
        for (int cy = 0; cy < height; cy += a->piece_rows) {
            for (int cx = 0; cx < width; cx += page_width) {
                const PieceSource p = piece_at(*a, pixels, stride, width, height, cx, cy, key);
                if (find_slot(*a, hash_of(p), p) < 0) return false;
            }
        }
    }
    for (int cy = 0; cy < height; cy += a->piece_rows) {
        for (int cx = 0; cx < width; cx += page_width) {
            const PieceSource p = piece_at(*a, pixels, stride, width, height, cx, cy, key);
            const std::uint64_t hash = hash_of(p);
            int id = find_slot(*a, hash, p);
            if (id >= 0) {
                ++a->stats.hits;
            } else {
                id = store(*a, hash, p);
                if (id < 0) return false;  // the caller's put draws it all again
            }
            copy_out(*a, a->slots[static_cast<std::size_t>(id)], drawable, gc, x + cx, y + cy);
        }
    }
    return true;
}

}  // namespace

bool atlas_put(Display* display, Drawable drawable, GC gc, const std::uint32_t* pixels,
               std::size_t stride, int width, int height, int x, int y, bool put_on_miss) {
    return put_pieces(display, drawable, gc, pixels, stride, width, height, x, y, put_on_miss,
                      nullptr);
}

bool atlas_put_known(Display* display, Drawable drawable, GC gc, std::uint64_t key,
                     const std::uint32_t* pixels, std::size_t stride, int width, int height, int x,
                     int y) {
    return put_pieces(display, drawable, gc, pixels, stride, width, height, x, y, pixels != nullptr,
                      &key);
}

void set_atlas_budget(Display* display, std::size_t bytes) {
    Atlas* a = atlas_for(display);
    if (a == nullptr) return;
    empty_atlas(*a);
    a->budget = bytes;
    a->stats = AtlasStats{};
    plan_geometry(*a);
}

AtlasStats atlas_stats(Display* display) {
    Atlas* a = atlas_for(display);
    if (a == nullptr) return AtlasStats{};
    AtlasStats out = a->stats;
    for (const Slot& s : a->slots) {
        if (s.shelf < 0) continue;
        const std::size_t bytes =
            static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4;
        out.held_bytes += bytes;
        if (!s.keyed) out.copy_bytes += bytes;
    }
    for (const Page& page : a->pages) {
        if (page.pixmap == 0) continue;
        ++out.pages;
        out.pixmap_bytes +=
            static_cast<std::size_t>(page_width) * static_cast<std::size_t>(a->page_rows) * 4;
    }
    return out;
}
