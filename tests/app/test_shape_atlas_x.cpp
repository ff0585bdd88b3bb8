// SPDX-License-Identifier: MIT
// Shape images kept on the server: a piece put once is copied after
// that, and a copy draws the very pixels a put of them would, through
// the GC's clip, for pieces wider or taller than one slot, and under a
// budget so small that the atlas empties shelves all the time. And the
// themed main window: a second identical repaint puts no image at all,
// a window drawn with a tiny atlas, or with none, shows the same pixels
// repaint after repaint, and so does one whose shapes' insides are copied
// from their strips rather than filled band by band.
//
// Every XPutImage of the program is counted: the test is linked with
// XPutImage wrapped (CMakeLists.txt).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/xharness.h"
#include "main_window_setup.h"
#include "toolkit/render/atlas.h"
#include "toolkit/render/inside_strips.h"
#include "toolkit/render/shape_paint.h"

namespace {

long puts_sent = 0;
long put_bytes = 0;

}  // namespace

extern "C" {
int __real_XPutImage(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
int __wrap_XPutImage(Display* d, Drawable w, GC gc, XImage* image, int sx, int sy, int x, int y,
                     unsigned width, unsigned height) {
    ++puts_sent;
    put_bytes += long(width) * long(height) * 4;
    return __real_XPutImage(d, w, gc, image, sx, sy, x, y, width, height);
}
}

namespace {

using Shot = std::vector<std::uint32_t>;

Shot read_window(Display* d, Window w, int width, int height) {
    return xh::window_pixels(d, w, 0, 0, width, height);
}

using xh::first_difference;

// ---- the atlas on its own

constexpr int side = 1400;  // wider than a page, so that pieces are cut

class AtlasX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new xh::Xvfb(side + 100, 700, 24); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->ok()) << "Xvfb did not start";
        d = XOpenDisplay(server->name().c_str());
        ASSERT_NE(d, nullptr);
        const int s = DefaultScreen(d);
        shown = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, side, 600, 0, 0, 0);
        XSelectInput(d, shown, StructureNotifyMask);
        XMapWindow(d, shown);
        XEvent e;
        do XWindowEvent(d, shown, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        expected = XCreatePixmap(d, shown, side, 600, unsigned(DefaultDepth(d, s)));
        gc = XCreateGC(d, shown, 0, nullptr);
        XSetForeground(d, gc, 0);
        XFillRectangle(d, expected, gc, 0, 0, side, 600);
        XSync(d, False);
    }
    void TearDown() override {
        if (d == nullptr) return;
        if (gc != nullptr) XFreeGC(d, gc);
        XCloseDisplay(d);
    }

    // Words of a piece that differ from those of every other seed.
    static std::vector<std::uint32_t> piece(int width, int height, std::uint32_t seed) {
        std::vector<std::uint32_t> words(std::size_t(width) * std::size_t(height));
        std::uint32_t v = seed * 2654435761u + 1;
        for (std::uint32_t& w : words) {
            v = v * 1664525u + 1013904223u;
            w = (v >> 8) & 0xFFFFFF;
        }
        return words;
    }

    // The piece through the atlas on the window, through XPutImage on a
    // pixmap, at the same place under the same clip.
    void draw(const std::vector<std::uint32_t>& words, int width, int height, int x, int y) {
        EXPECT_TRUE(atlas_put(d, shown, gc, words.data(), std::size_t(width), width, height, x, y));
        const int s = DefaultScreen(d);
        XImage* image =
            XCreateImage(d, DefaultVisual(d, s), unsigned(DefaultDepth(d, s)), ZPixmap, 0,
                         const_cast<char*>(reinterpret_cast<const char*>(words.data())),
                         unsigned(width), unsigned(height), 32, 0);
        ASSERT_NE(image, nullptr);
        image->byte_order = LSBFirst;
        XPutImage(d, expected, gc, image, 0, 0, x, y, unsigned(width), unsigned(height));
        image->data = nullptr;
        XDestroyImage(image);
    }

    void expect_same() {
        const Shot a = read_window(d, shown, side, 600), b = read_window(d, expected, side, 600);
        EXPECT_EQ(first_difference(a, b, side), "");
    }

    static xh::Xvfb* server;
    Display* d = nullptr;
    Window shown = 0;
    Pixmap expected = 0;
    GC gc = nullptr;
};

xh::Xvfb* AtlasX::server = nullptr;

// Pieces put, found again, cut (wider than a page, taller than a shelf),
// and two that differ in one word only; under a clip of two rectangles,
// then with the clip taken off.
TEST_F(AtlasX, CopiesDrawWhatAPutWould) {
    struct Case {
        int width, height;
        std::uint32_t seed;
    };
    const Case cases[] = {{16, 30, 1}, {934, 15, 2}, {26, 186, 3}, {1300, 3, 4}, {1100, 140, 5}};
    XRectangle clip[2] = {{10, 10, 500, 200}, {300, 250, 900, 300}};
    for (const bool clipped : {true, false, true}) {
        if (clipped) {
            XSetClipRectangles(d, gc, 0, 0, clip, 2, Unsorted);
        } else {
            XSetClipMask(d, gc, None);
        }
        int y = 0;
        for (const Case& c : cases) {
            const std::vector<std::uint32_t> words = piece(c.width, c.height, c.seed);
            draw(words, c.width, c.height, 5, y);
            draw(words, c.width, c.height, 40, y + 2);  // found: copied again
            y += c.height / 3 + 7;
        }
        std::vector<std::uint32_t> other = piece(16, 30, 1);
        other[17] ^= 0x010000;
        draw(other, 16, 30, 200, 400);
        draw(piece(16, 30, 1), 16, 30, 240, 400);
        expect_same();
    }
    const AtlasStats stats = atlas_stats(d);
    EXPECT_GT(stats.hits, stats.misses);
    EXPECT_GT(stats.pixmap_bytes, 0u);
}

// A budget of one page of 1024 x 16: pieces of one height class empty its
// one shelf over and over, pieces of several empty the page; every copy
// still draws its own piece, never one that lay in its slot before.
TEST_F(AtlasX, ATinyBudgetEvictsAndStillDrawsEachPiece) {
    set_atlas_budget(d, 1024 * 4 * 16);
    for (const bool one_class : {true, false}) {
        SCOPED_TRACE(one_class ? "one class: shelves emptied" : "several: the page emptied");
        for (int round = 0; round < 3; ++round) {
            for (std::uint32_t k = 0; k < 24; ++k) {
                const int width = 40 + int(k % 7) * 90;
                const int height = one_class ? 9 + int(k % 8) : 1 + int(k % 16);
                const std::vector<std::uint32_t> words =
                    piece(width, height, k % 23 + one_class * 50);
                const int x = int(k % 5) * 100, y = int(k % 12) * 45;
                draw(words, width, height, x, y);
                if (k % 4 == 0) draw(words, width, height, x + 30, y + 20);  // found
            }
            expect_same();
        }
    }
    const AtlasStats stats = atlas_stats(d);
    EXPECT_GT(stats.evictions, 10);
    EXPECT_GT(stats.hits, 0);
    EXPECT_EQ(stats.pixmap_bytes, std::size_t{1024} * 16 * 4);
}

// Every piece with the same hash: a piece is found by its words, never by
// the hash alone, whether it is held or not (a piece one word off, the
// same words in another size).
TEST_F(AtlasX, PiecesWhoseHashesCollideAreToldApartByTheirWords) {
    atlas_hashes_collide_for_testing = true;
    std::vector<std::uint32_t> words = piece(64, 20, 3);
    for (int k = 0; k < 12; ++k) {
        words[std::size_t(k) * 37] ^= 0x000100;  // one word more each time
        draw(words, 64, 20, (k % 6) * 80, (k / 6) * 30);
        draw(words, 32, 40, (k % 6) * 80 + 500, (k / 6) * 50);  // the same words, other shape
    }
    const long hits = atlas_stats(d).hits;
    draw(words, 64, 20, 10, 200);  // the last again: found
    atlas_hashes_collide_for_testing = false;
    expect_same();
    EXPECT_EQ(atlas_stats(d).hits, hits + 1);
}

// No budget, no atlas: the caller puts.
TEST_F(AtlasX, ABudgetOfNothingLeavesThePutToTheCaller) {
    set_atlas_budget(d, 0);
    const std::vector<std::uint32_t> words = piece(20, 20, 9);
    EXPECT_FALSE(atlas_put(d, shown, gc, words.data(), 20, 20, 20, 0, 0));
    EXPECT_EQ(atlas_stats(d).pixmap_bytes, 0u);
}

// ---- the themed main window

constexpr int width = 960, height = 680;

class AtlasWindowX : public ::testing::Test {
protected:
    void SetUp() override {
        mw::start_fresh("nord");
        ASSERT_TRUE(server.ok());
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        const Rgb bg = to_rgb(current_theme->colors[slot_background]);
        window = mw::build_in_new_window(d, width, height,
                                         (unsigned long)(bg.red << 16 | bg.green << 8 | bg.blue),
                                         ExposureMask);
        mw::settle(d);
        mw::quietly(show_example_data);
        mw::settle(d);
    }
    void TearDown() override { mw::finish(d); }

    // Whole repaints (a plain repaint draws only what changed), each after a change under some shapes or on them
    // (a button's face, a label's text under a panel's shadow) but every
    // third, which changes nothing; with the atlas kept to `budget`.
    std::vector<Shot> repaints(std::size_t budget, int n) {
        set_atlas_budget(d, budget);
        clear_sprite_cache();
        XClearArea(d, window, 0, 0, 0, 0, False);
        std::vector<Shot> shots;
        for (int i = 0; i < n; ++i) {
            if (i % 3 != 2) {
                main_window.top_cache_label->text =
                    i % 2 == 0 ? "top: dentry - 202041 objects" : "top: kmalloc-512 - 57024";
                Button& b = *main_window.refresh_button;
                b.hovered = !b.hovered;
                b.pressed = !b.pressed;
            }
            forget_shown(main_window.context);  // a whole repaint, as after an Expose
            repaint_window();
            mw::settle(d);
            shots.push_back(read_window(d, window, width, height));
        }
        return shots;
    }

    xh::Xvfb server;
    Display* d = nullptr;
    Window window = 0;
};

// A shape's inside copied from its strip shows what filling its bands
// shows: a whole repaint, then repaints of what a hover and a new label
// changed.
TEST_F(AtlasWindowX, CopiedInsidesShowWhatBandsShow) {
    auto shots = [&](bool copied) {
        inside_strips_disabled_for_testing = !copied;
        std::vector<Shot> out;
        for (int i = 0; i < 4; ++i) {
            main_window.refresh_button->hovered = i % 2 == 1;
            main_window.top_cache_label->text =
                i % 2 == 0 ? "top: dentry - 202041 objects" : "top: kmalloc-512 - 57024";
            if (i == 0) forget_shown(main_window.context);  // a whole repaint, as after an Expose
            repaint_window();
            mw::settle(d);
            out.push_back(read_window(d, window, width, height));
        }
        inside_strips_disabled_for_testing = false;
        return out;
    };
    const std::vector<Shot> banded = shots(false);
    const std::vector<Shot> copied = shots(true);
    EXPECT_GT(inside_strip_stats(d).strips, 0) << "no inside was copied";
    for (std::size_t i = 0; i < banded.size(); ++i)
        EXPECT_EQ(first_difference(copied[i], banded[i], width), "") << "repaint " << i + 1;
}

TEST_F(AtlasWindowX, ASecondIdenticalRepaintPutsNoImage) {
    repaint_window();
    mw::settle(d);
    const Shot first = read_window(d, window, width, height);
    const long hits = atlas_stats(d).hits;
    puts_sent = put_bytes = 0;
    forget_shown(main_window.context);  // a whole repaint, as after an Expose
    repaint_window();
    mw::settle(d);
    EXPECT_EQ(puts_sent, 0);
    EXPECT_EQ(put_bytes, 0);
    EXPECT_GT(atlas_stats(d).hits - hits, 20) << "the shapes were not copied";
    EXPECT_EQ(first_difference(read_window(d, window, width, height), first, width), "");
}

// A button under the pointer and pressed, and then as it was: once each
// look has been put, every one that comes back is copied from the atlas,
// its parts known by the ids of their words (the program keeps no copy
// of their pixels to find them by).
TEST_F(AtlasWindowX, ALookThatComesBackPutsNoImage) {
    repaint_window();
    mw::settle(d);
    Button& b = *main_window.refresh_button;
    const auto cycle = [&] {
        for (bool* state : {&b.hovered, &b.hovered, &b.pressed, &b.pressed}) {
            *state = !*state;
            repaint_window();
            mw::settle(d);
        }
    };
    cycle();
    const Shot first = read_window(d, window, width, height);
    puts_sent = put_bytes = 0;
    cycle();
    EXPECT_EQ(puts_sent, 0);
    EXPECT_EQ(put_bytes, 0);
    EXPECT_EQ(first_difference(read_window(d, window, width, height), first, width), "");
}

// The program keeps no words of the parts the atlas holds: a shape
// blended afresh over such parts (each button's ring lies under the next
// button's shadow) has them blended again for its backdrop, with no
// read-back. What it shows is what the same state drawn from nothing
// shows (no memo, no atlas).
TEST_F(AtlasWindowX, AShapeBlendedOverPartsPutAgainShowsWhatAFreshDrawShows) {
    ShapeState& shapes = main_window.context.shapes;
    for (int i = 0; i < 2; ++i) {
        forget_shown(main_window.context);
        repaint_window();
        mw::settle(d);
    }
    for (Button* b : {&*main_window.refresh_button, &*main_window.example_button}) {
        SCOPED_TRACE(b == &*main_window.refresh_button ? "refresh" : "example");
        const long again = shape_parts_put_again(shapes);
        const long blended = shape_parts_blended(shapes);
        const long reads = shape_read_backs(shapes);
        b->hovered = !b->hovered;
        b->pressed = !b->pressed;
        forget_shown(main_window.context);
        repaint_window();
        mw::settle(d);
        EXPECT_GT(shape_parts_blended(shapes), blended);
        EXPECT_GT(shape_parts_put_again(shapes), again);
        EXPECT_EQ(shape_read_backs(shapes), reads);
        const Shot shown = read_window(d, window, width, height);

        forget_layers(shapes);
        set_atlas_budget(d, default_atlas_budget);
        clear_sprite_cache();
        forget_shown(main_window.context);
        repaint_window();
        mw::settle(d);
        EXPECT_EQ(first_difference(shown, read_window(d, window, width, height), width), "");
    }
}

TEST_F(AtlasWindowX, ATinyAtlasOrNoneShowsTheSamePixels) {
    constexpr int n = 6;
    const std::vector<Shot> none = repaints(0, n);
    const std::vector<Shot> tiny = repaints(1024 * 4 * 32, n);
    EXPECT_GT(atlas_stats(d).evictions, 0) << "the tiny atlas held everything";
    const std::vector<Shot> whole = repaints(default_atlas_budget, n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(first_difference(tiny[std::size_t(i)], none[std::size_t(i)], width), "")
            << "tiny atlas, repaint " << i + 1;
        EXPECT_EQ(first_difference(whole[std::size_t(i)], none[std::size_t(i)], width), "")
            << "whole atlas, repaint " << i + 1;
    }
}

}  // namespace
