// SPDX-License-Identifier: MIT
// Shapes and the X error trap against a real X server (Xvfb), in process.
// GoogleTest before Xlib: X.h defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/allocations.h"
#include "harness/xharness.h"
#include "toolkit/render/draw_ops.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/x_error_trap.h"

namespace {

// Before any other Xlib call: the trap tests share a display between threads.
const bool threads_initialised = XInitThreads() != 0;

constexpr std::uint32_t background = 0x204060;
constexpr Rgb fill_rgb{120, 130, 140};
constexpr Rgb border_rgb{240, 200, 40};
constexpr std::uint32_t fill_pixel = 0x78828C;
constexpr std::uint32_t border_pixel = 0xF0C828;

std::atomic<int> forwarded_errors{0};
int count_errors(Display*, XErrorEvent*) {
    forwarded_errors.fetch_add(1);
    return 0;
}

Style test_style(int radius, int border_width) {
    Style s;
    s.valid = true;
    s.colors[style_fill] = fill_rgb;
    s.colors[style_active_fill] = fill_rgb;
    s.colors[style_border] = border_rgb;
    s.colors[style_text] = border_rgb;
    s.pixels[style_fill] = fill_pixel;
    s.pixels[style_active_fill] = fill_pixel;
    s.pixels[style_border] = border_pixel;
    s.pixels[style_text] = border_pixel;
    s.radius = radius;
    s.border_width = border_width;
    s.name = "test";
    return s;
}

void use_theme_metrics(bool rounded) {
    style_metrics = default_style_metrics;
    style_metrics.rounded_style = rounded;
    style_metrics.shadow_alpha = 0.45;
    style_metrics.backdrop_rgb = Rgb{13, 17, 23};
}

// The sprite paint_rounded_sprite uses for this box.
RoundedSprite sprite_for(int w, int h, int radius, Rgb top, Rgb bottom, Rgb border, double factor) {
    return rasterize_sprite(
        sprite_params(w, h, SpriteLook{radius, top, bottom, border, factor, std::nullopt}));
}

std::uint32_t blend(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= ((sc * a + dc * (255 - a)) / 255) << shift;
    }
    return out;
}

bool wait_event(Display* d, Window w, int type) {
    XEvent e;
    for (int i = 0; i < 1000; ++i) {
        XWindowEvent(d, w, StructureNotifyMask, &e);
        if (e.type == type) return true;
    }
    return false;
}

constexpr Rgb top{90, 160, 220};
constexpr Rgb bottom{40, 60, 80};

// A fresh context for a window, on the shared GC: its shape state and
// retained frame start empty.
RenderContext context_for(Display* d, Window w) {
    RenderContext c;
    c.display = d;
    c.window = w;
    c.screen = DefaultScreen(d);
    c.gc = DefaultGC(d, c.screen);
    return c;
}

// Each test draws through the fresh context of a window of its own.
class ShapesX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new xh::Xvfb(1280, 1024, 24); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(threads_initialised);
        ASSERT_TRUE(server->ok()) << "Xvfb did not start";
        unsetenv("BRAMBLE_ROUNDED");
        use_theme_metrics(true);
        clear_sprite_cache();
        d = server->display();
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, background);
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        ASSERT_TRUE(wait_event(d, window, MapNotify));
        context = context_for(d, window);
        gc = context.gc;
        XGCValues v;
        v.line_width = 0;
        XChangeGC(d, gc, GCLineWidth, &v);
        paint_background();
    }

    void TearDown() override {
        XDestroyWindow(d, window);
        XSync(d, False);
        style_metrics = default_style_metrics;
        clear_sprite_cache();
    }

    void paint_background() {
        XSetForeground(d, gc, background);
        XFillRectangle(d, window, gc, 0, 0, 400, 300);
        XSync(d, False);
    }

    DrawTarget target() { return context.target(); }

    // The test panel's colours with the full shadow, as a panel draws.
    bool paint(const Rect& box, int radius) {
        return paint_rounded_sprite(target(), box,
                                    SpriteLook{radius, top, bottom, border_rgb, 1.0, std::nullopt});
    }

    std::uint32_t pixel(int x, int y) { return xh::window_pixel(d, window, x, y); }

    std::vector<std::uint32_t> region(int x, int y, int w, int h) {
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(d, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                out.push_back(std::uint32_t(XGetPixel(image, i, j)) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }

    static xh::Xvfb* server;
    Display* d = nullptr;
    Window window = 0;
    GC gc = nullptr;
    RenderContext context;
};

xh::Xvfb* ShapesX::server = nullptr;

TEST_F(ShapesX, ThemedPanelBlendsOverTheWindow) {
    ASSERT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
    const RoundedSprite& s = sprite_for(200, 100, 18, top, bottom, border_rgb, 1.0);
    const int m = s.margin;
    auto word = [&](int x, int y) {
        return s.pixels[std::size_t(y - 50 + m) * std::size_t(s.width) + std::size_t(x - 50 + m)];
    };

    EXPECT_EQ(pixel(150, 100), word(150, 100) & 0xFFFFFF);  // full coverage
    EXPECT_EQ(word(150, 100) >> 24, 255u);
    EXPECT_EQ(pixel(50 - m, 50 - m), background);  // zero coverage, no shadow
    EXPECT_EQ(word(50 - m, 50 - m), 0u);
    EXPECT_EQ(pixel(300, 250), background);  // outside the sprite
    for (const auto& [x, y] : {std::pair{54, 55}, std::pair{150, 155}, std::pair{248, 148}}) {
        const std::uint32_t w = word(x, y);
        ASSERT_GT(w >> 24, 0u) << x << "," << y;
        ASSERT_LT(w >> 24, 255u) << x << "," << y;
        EXPECT_EQ(pixel(x, y), blend(w, background)) << x << "," << y;
    }

    // Every pixel of the sprite, the opaque inside included.
    const std::vector<std::uint32_t> shown = region(50 - m, 50 - m, s.width, s.height);
    ASSERT_EQ(shown.size(), s.pixels.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i], blend(s.pixels[i], background)) << "sprite word " << i;
    }
}

TEST_F(ShapesX, ReadBackIsClippedToTheWindow) {
    // The sprite spills over all four edges of the window; a read-back of
    // the unclipped rectangle would fail and put the opaque backdrop.
    ASSERT_TRUE(paint(Rect{-20, -20, 410, 310}, 18));
    const RoundedSprite& s = sprite_for(430, 330, 18, top, bottom, border_rgb, 1.0);
    const std::uint32_t corner =
        s.pixels[std::size_t(20 + s.margin) * std::size_t(s.width) + std::size_t(20 + s.margin)];
    EXPECT_EQ(pixel(0, 0), blend(corner, background));
    EXPECT_EQ(
        pixel(200, 150),
        s.pixels[std::size_t(170 + s.margin) * std::size_t(s.width) + std::size_t(220 + s.margin)] &
            0xFFFFFF);

    // Wholly outside: counts as drawn and leaves the window alone.
    paint_background();
    EXPECT_TRUE(paint(Rect{500, 10, 600, 60}, 8));
    EXPECT_EQ(pixel(399, 10), background);
}

// Within a frame the drawable's size is learned once; a window that
// shrank within the frame must still be clipped to its real size.
TEST_F(ShapesX, WindowThatShrankWithinAFrameIsClippedToItsNewSize) {
    RepaintScope scope(context.shapes, context.frame);
    ASSERT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
    const RoundedSprite& s = sprite_for(200, 100, 18, top, bottom, border_rgb, 1.0);
    const std::uint32_t w =
        s.pixels[std::size_t(5 + s.margin) * std::size_t(s.width) + std::size_t(4 + s.margin)];

    XResizeWindow(d, window, 200, 120);
    XSync(d, False);
    paint_background();
    ASSERT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
    // Blended over the window, not the opaque stand-in for an unreadable one.
    ASSERT_LT(w >> 24, 255u);
    EXPECT_EQ(pixel(54, 55), blend(w, background));
}

// A size learned by a draw outside a frame, or by an earlier frame, is
// never used afterwards: a window that grew in between gets its shapes
// drawn past its old size.
TEST_F(ShapesX, SizeDoesNotOutliveTheDrawOrFrameThatLearnedIt) {
    const RoundedSprite& s = sprite_for(200, 100, 18, top, bottom, border_rgb, 1.0);
    const std::uint32_t inside =
        s.pixels[std::size_t(50 + s.margin) * std::size_t(s.width) + std::size_t(150 + s.margin)];
    ASSERT_EQ(inside >> 24, 255u);
    for (const bool in_frame : {false, true}) {
        SCOPED_TRACE(in_frame ? "earlier frame" : "outside a frame");
        XResizeWindow(d, window, 400, 300);
        XSync(d, False);
        paint_background();
        {
            std::optional<RepaintScope> scope;
            if (in_frame) scope.emplace(context.shapes, context.frame);
            ASSERT_TRUE(paint(Rect{10, 10, 110, 60}, 8));
        }
        XResizeWindow(d, window, 600, 400);
        XSync(d, False);
        ASSERT_TRUE(paint(Rect{350, 250, 550, 350}, 18));
        EXPECT_EQ(pixel(500, 300), inside & 0xFFFFFF);  // past the old size, fully covered
        RepaintScope next(context.shapes, context.frame);
        ASSERT_TRUE(paint(Rect{350, 250, 550, 350}, 18));
        EXPECT_EQ(pixel(500, 300), inside & 0xFFFFFF);
    }
}

// What the frame is for: its later shapes skip the size query, one
// request (and round trip) fewer than a shape drawn on its own.
TEST_F(ShapesX, LaterShapesOfAFrameSkipTheSizeQuery) {
    auto requests_of_one_paint = [&] {
        const unsigned long before = NextRequest(d);
        paint(Rect{20, 20, 120, 70}, 8);
        return NextRequest(d) - before;
    };
    const unsigned long alone = requests_of_one_paint();
    RepaintScope scope(context.shapes, context.frame);
    const unsigned long first = requests_of_one_paint();
    const unsigned long later = requests_of_one_paint();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(later, alone - 1);
}

// On the retained window the frame takes the size from its events, so a
// failed read-back asks the server and retries. When the window cannot be
// read at all (partly off the screen), only the first shape of a frame
// does that; the later ones take its word and fall back at once.
TEST_F(ShapesX, UnreadableWindowIsAskedAboutOncePerFrame) {
    XMoveWindow(d, window, 1280 - 150, 100);
    XSync(d, False);
    bool fresh = false;
    frame_drawable(context.frame, d, window, background, fresh);  // the frame knows this window
    ASSERT_EQ(context.frame.known_window, window);
    auto requests_of_one_paint = [&] {
        const unsigned long before = NextRequest(d);
        EXPECT_TRUE(paint(Rect{200, 20, 300, 70}, 8));
        return NextRequest(d) - before;
    };
    // Put once, the shape's pixels are copied on the server by every
    // paint below, whose requests then differ only by the size queries.
    requests_of_one_paint();
    {
        RepaintScope scope(context.shapes, context.frame);
        const unsigned long first = requests_of_one_paint();
        const unsigned long later = requests_of_one_paint();
        const unsigned long last = requests_of_one_paint();
        EXPECT_EQ(later, first - 2);  // neither the size query nor the retry
        EXPECT_EQ(last, later);
    }
}

// A repaint that knows its window's background blends its shapes over
// what it drew itself: the cleared background, fills (clipped ones too),
// thin outlines, text by the ink of its glyphs and earlier shapes. The
// picture is the one a read-back under every shape gives, and only the
// glyph ink is read back, once. Drawing whose pixels are not known (a
// wide line) makes the shape over it read back, and still match. Shapes
// and layers cross the bands of rows the layers are indexed by, and one
// layer starts above the window.
TEST_F(ShapesX, ShapesOverWhatTheRepaintDrewMatchTheReadBack) {
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    ASSERT_NE(font, nullptr);
    RetainedFrame frame;  // no events: the size is asked for
    auto scene = [&](ShapeState& state, bool wide_line) {
        paint_background();
        XFillRectangle(d, window, gc, 0, 0, 400, 300);  // stale pixels: none of this repaint
        const DrawTarget target{d, window, gc, &state};
        RepaintScope scope(state, frame);
        clear_window_area(state, d, window, Rect{0, 0, 400, 300});
        XSetForeground(d, gc, 0x336699);
        XFillRectangle(d, window, gc, 20, 20, 150, 90);
        note_solid_fill(state, window, gc, Rect::sized(20, 20, 150, 90), 0x336699);
        XRectangle box{100, 150, 120, 40};
        XSetClipRectangles(d, gc, 0, 0, &box, 1, YXBanded);
        const Rect clip = Rect::sized(100, 150, 120, 40);
        note_clip(state, gc, &clip);
        XSetForeground(d, gc, 0x993300);
        XFillRectangle(d, window, gc, 60, 130, 200, 100);
        note_solid_fill(state, window, gc, Rect::sized(60, 130, 200, 100), 0x993300);
        XSetClipMask(d, gc, None);
        note_clip(state, gc, nullptr);
        XSetForeground(d, gc, 0x446622);  // from above the window into its first rows
        XFillRectangle(d, window, gc, 200, -20, 150, 50);
        note_solid_fill(state, window, gc, Rect::sized(200, -20, 150, 50), 0x446622);
        XSetForeground(d, gc, 0xE0E0E0);
        XDrawRectangle(d, window, gc, 150, 60, 120, 70);
        note_outline(state, d, window, gc, Rect{150, 60, 271, 131}, 0);
        XSetFont(d, gc, font->fid);
        XDrawString(d, window, gc, 40, 140, "Min KB: 1234", 12);
        note_text(state, d, window, gc, font, 40, 140, "Min KB: 1234");
        if (wide_line) {
            XSetLineAttributes(d, gc, 5, LineSolid, CapButt, JoinMiter);
            XDrawLine(d, window, gc, 200, 200, 330, 200);
            note_lines(state, d, window, gc, Rect{200, 200, 331, 201});
            XSetLineAttributes(d, gc, 0, LineSolid, CapButt, JoinMiter);
        }
        const SpriteLook look{8, top, bottom, border_rgb, 1.0, std::nullopt};
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{90, 100, 210, 170},
                                         look));  // over text, fills, outline
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{180, 120, 300, 240},
                                         look));  // over the first, the line
        EXPECT_TRUE(
            paint_rounded_sprite(target, Rect{30, 200, 380, 290}, look));  // split into parts
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{250, 3, 390, 45},
                                         look));  // cut by the window's top, over that fill
        XSync(d, False);
        return region(0, 0, 400, 300);
    };
    for (const bool wide_line : {false, true}) {
        ShapeState read_back;
        const std::vector<std::uint32_t> expected = scene(read_back, wide_line);
        ShapeState known;
        set_window_background(known, window, background);
        const std::vector<std::uint32_t> shown = scene(known, wide_line);
        ASSERT_EQ(shown.size(), expected.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t p = 0; p < shown.size(); ++p) {
            if (shown[p] != expected[p] && differ++ == 0) first = p;
        }
        EXPECT_EQ(differ, 0u) << (wide_line ? "with" : "without") << " the wide line, first at "
                              << first % 400 << "," << first / 400;
        EXPECT_GT(shape_read_backs(read_back), 3);
        if (wide_line) {
            EXPECT_GT(shape_read_backs(known), 1)
                << "the shape over the wide line read nothing back";
        } else {
            EXPECT_EQ(shape_read_backs(known), 1) << "more than the glyph ink was read back";
        }
    }
    XFreeFont(d, font);
}

// A part whose plan, place and backdrop are those of the last repaint is
// put from that repaint's words. Repaint after repaint of one state, each
// picture is the one a read-back gives, as its backdrop changes in each
// way a layer can (the text, a fill's colour, an earlier shape's place,
// size and colours) and comes back; the unchanged parts are put again.
TEST_F(ShapesX, PartsPutAgainMatchTheReadBack) {
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    ASSERT_NE(font, nullptr);
    RetainedFrame frame;
    auto scene = [&](ShapeState& state, int variant) {
        paint_background();
        const DrawTarget target{d, window, gc, &state};
        RepaintScope scope(state, frame);
        clear_window_area(state, d, window, Rect{0, 0, 400, 300});
        const unsigned long fill = variant == 2 ? 0x225588 : 0x336699;
        XSetForeground(d, gc, fill);
        XFillRectangle(d, window, gc, 20, 20, 150, 90);
        note_solid_fill(state, window, gc, Rect::sized(20, 20, 150, 90), fill);
        const char* text = variant == 1 ? "Min KB: 9876" : "Min KB: 1234";
        XSetForeground(d, gc, 0xE0E0E0);
        XSetFont(d, gc, font->fid);
        XDrawString(d, window, gc, 40, 140, text, 12);
        note_text(state, d, window, gc, font, 40, 140, text);
        const SpriteLook look{8, top, bottom, border_rgb, 1.0, std::nullopt};
        // Moved, then wider and narrower: the parts after it find their
        // last words written over, or further back than where they go.
        // Then another colour where it was: the same places, other words.
        const int shift = variant == 3 ? 6 : 0;
        const int grow = variant == 4 ? 12 : variant == 5 ? -12 : 0;
        const SpriteLook other{8, bottom, top, border_rgb, 1.0, std::nullopt};
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{90 + shift, 100, 210 + shift + grow, 170},
                                         variant == 6 ? other : look));
        EXPECT_TRUE(
            paint_rounded_sprite(target, Rect{180, 120, 300, 240}, look));  // over the first
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{30, 200, 380, 290}, look));
        // Side by side: only the first one's shadow lies under the second's
        // ring, and in variant 6 that shadow is lighter.
        const SpriteLook lighter{8, top, bottom, border_rgb, 0.4, std::nullopt};
        EXPECT_TRUE(
            paint_rounded_sprite(target, Rect{230, 20, 290, 70}, variant == 6 ? lighter : look));
        EXPECT_TRUE(paint_rounded_sprite(target, Rect{296, 20, 356, 70}, look));
        XSync(d, False);
        return region(0, 0, 400, 300);
    };
    ShapeState known;
    set_window_background(known, window, background);
    for (const int variant : {0, 0, 1, 1, 0, 2, 2, 3, 3, 0, 4, 4, 0, 5, 5, 0, 6, 6, 0}) {
        ShapeState read_back;
        const std::vector<std::uint32_t> expected = scene(read_back, variant);
        const std::vector<std::uint32_t> shown = scene(known, variant);
        ASSERT_EQ(shown.size(), expected.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t p = 0; p < shown.size(); ++p) {
            if (shown[p] != expected[p] && differ++ == 0) first = p;
        }
        EXPECT_EQ(differ, 0u) << "variant " << variant << ", first at " << first % 400 << ","
                              << first / 400;
    }
    EXPECT_GT(shape_parts_put_again(known), 20);
    EXPECT_EQ(shape_read_backs(known), 1) << "more than the glyph ink was read back";
    XFreeFont(d, font);
}

TEST_F(ShapesX, SmallestBoxIsThreePixels) {
    EXPECT_TRUE(paint(Rect{10, 10, 13, 13}, 1));
    EXPECT_FALSE(paint(Rect{10, 10, 12, 50}, 1));
    // Refused before the display is touched.
    const SpriteLook look{1, Rgb{}, Rgb{}, Rgb{}, 1.0, std::nullopt};
    EXPECT_FALSE(paint_rounded_sprite(DrawTarget{}, Rect{0, 0, 2, 40}, look));
    EXPECT_FALSE(paint_rounded_sprite(DrawTarget{}, Rect{0, 0, 40, 2}, look));
}

TEST_F(ShapesX, PlainFallbackDrawsRectanglesAndQuarterArcs) {
    use_theme_metrics(false);
    EXPECT_EQ(fill_rounded(target(), test_style(6, 1), Rect{20, 20, 80, 54}), FillEdge::bare);
    struct Case {
        int x, y;
        std::uint32_t expected;
    };
    for (const Case c :
         {Case{50, 20, fill_pixel}, Case{20, 37, fill_pixel}, Case{79, 37, fill_pixel},
          Case{50, 53, fill_pixel}, Case{50, 37, fill_pixel},  // edges and middle
          Case{23, 23, fill_pixel}, Case{76, 50, fill_pixel},  // just inside corners
          Case{20, 20, background}, Case{79, 53, background},  // corner tips cut
          Case{80, 37, background}, Case{50, 54, background}}) {
        EXPECT_EQ(pixel(c.x, c.y), c.expected) << c.x << "," << c.y;
    }
}

TEST_F(ShapesX, StrokeAfterSpriteFillOfTheSameRectangle) {
    const Style thin = test_style(6, 1);
    const FillEdge edge = fill_rounded(target(), thin, Rect{40, 40, 100, 74});
    ASSERT_EQ(edge, FillEdge::outlined);
    const std::vector<std::uint32_t> before = region(30, 30, 80, 54);
    stroke_rounded(target(), thin, Rect{40, 40, 100, 74}, edge);
    EXPECT_EQ(region(30, 30, 80, 54), before) << "width 1 is carried by the sprite";

    const Style thick = test_style(6, 2);
    stroke_rounded(target(), thick, Rect{40, 40, 100, 74},
                   fill_rounded(target(), thick, Rect{40, 40, 100, 74}));
    XSync(d, False);
    EXPECT_EQ(pixel(70, 40), border_pixel);
    EXPECT_EQ(pixel(100, 57), border_pixel);

    // An outline told of no fill is drawn.
    fill_rounded(target(), thin, Rect{40, 120, 100, 154});
    stroke_rounded(target(), thin, Rect{140, 120, 200, 154});
    XSync(d, False);
    EXPECT_EQ(pixel(170, 120), border_pixel);
    EXPECT_EQ(pixel(200, 137), border_pixel);
}

// Each window's context keeps its own drawing: what one window's repaint
// records goes into its own list, and another window drawn meanwhile
// draws at once.
TEST_F(ShapesX, EachContextKeepsItsOwnShapeState) {
    const Window other =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 320, 400, 300, 0, 0, background);
    XSelectInput(d, other, StructureNotifyMask);
    XMapWindow(d, other);
    ASSERT_TRUE(wait_event(d, other, MapNotify));
    RenderContext& first = context;
    RenderContext second = context_for(d, other);
    const Style thin = test_style(6, 1);
    const Rect area{0, 0, 400, 300};
    start_recording(first, area);
    ASSERT_EQ(fill_rounded(first.target(), thin, Rect{40, 40, 100, 74}), FillEdge::outlined);
    fill_rounded(second.target(), thin, Rect{140, 40, 200, 74});
    XSync(d, False);
    ASSERT_EQ(first.drawing.next.ops.size(), 2u);  // the clear and the shape
    EXPECT_EQ(first.drawing.next.ops[1].kind, DrawKind::shape);
    EXPECT_TRUE(second.drawing.next.ops.empty());
    EXPECT_NE(xh::window_pixel(d, other, 170, 57), background) << "drawn at once";

    // The second window's outline on the first window's rectangle is drawn.
    DrawTarget on_other = second.target();
    stroke_rounded(on_other, thin, Rect{40, 40, 100, 74});
    XSync(d, False);
    EXPECT_EQ(xh::window_pixel(d, other, 70, 40), border_pixel);

    EXPECT_EQ(present_drawing(first, area), -1);  // all of it: the window showed nothing known
    XSync(d, False);
    EXPECT_NE(xh::window_pixel(d, window, 70, 57), background);
    XDestroyWindow(d, other);
}

// A repaint draws into the frame and copies it to the window in the
// retained mode; the immediate mode keeps no frame, drawing straight into
// the window, unless a screenshot is to read one. The window shows the
// same pixels in each.
TEST_F(ShapesX, TheImmediateModeKeepsAFrameOnlyForAScreenshot) {
    const RenderMode saved_mode = render_mode();
    const Style thin = test_style(6, 1);
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    ASSERT_NE(font, nullptr);
    const Rect area{0, 0, 400, 300};
    struct Case {
        RenderMode mode;
        bool screenshot;
        bool framed;
    };
    std::vector<std::uint32_t> first;
    for (const Case& c : {Case{RenderMode::retained, false, true},
                          Case{RenderMode::immediate, false, false},
                          Case{RenderMode::immediate, true, true}}) {
        SCOPED_TRACE(testing::Message() << "screenshot " << c.screenshot);
        render_mode() = c.mode;
        frame_for_screenshot() = c.screenshot;
        reset_frame(context.frame);  // a fresh window's, as the program starts with
        set_window_background(context.shapes, window, background);
        forget_shown(context);
        paint_background();
        start_recording(context, area);
        fill_rounded(context.target(), thin, Rect{40, 40, 100, 74});
        draw_foreground(context.target(), 0x000000);
        draw_string(context.target(), font, 250, 150, "a label");
        present_drawing(context, area);
        XSync(d, False);
        EXPECT_EQ(context.frame.pixmap != 0, c.framed);
        TrustedFrame trusted;
        EXPECT_EQ(trusted_frame(window, trusted), c.framed);
        const std::vector<std::uint32_t> shown = xh::window_pixels(d, window, 0, 0, 400, 300);
        if (first.empty()) first = shown;
        EXPECT_TRUE(shown == first) << "another picture";
    }
    render_mode() = saved_mode;
    frame_for_screenshot() = false;
    reset_frame(context.frame);
    XFreeFont(d, font);
}

// A whole repaint's clear sends only what no later opaque fill covers:
// over a window full of another colour it still leaves none of it, where
// a fill is clipped, where a shape lies under a fill, and beside fills,
// and it shows what the same repaint shows over a clean window.
TEST_F(ShapesX, AWholeRepaintLeavesNothingOfWhatTheWindowHeld) {
    constexpr unsigned long stale = 0x00ff00;
    const Style thin = test_style(6, 1);
    const Rect area{0, 0, 400, 300};
    // Straight into the window, which holds what it held: a new frame
    // would start with the background all over.
    const RenderMode saved_mode = render_mode();
    render_mode() = RenderMode::immediate;
    auto repaint_over = [&](unsigned long held) {
        reset_frame(context.frame);
        set_window_background(context.shapes, window, background);
        forget_shown(context);
        XSetForeground(d, gc, held);
        XFillRectangle(d, window, gc, 0, 0, 400, 300);
        start_recording(context, area);
        const Rect clip{20, 20, 200, 120};
        draw_clip(context.target(), &clip);
        draw_foreground(context.target(), 0x102030);
        draw_fill(context.target(), Rect{0, 0, 400, 150});  // only its clip is covered
        draw_clip(context.target(), nullptr);
        fill_rounded(context.target(), thin, Rect{40, 170, 120, 200});
        draw_foreground(context.target(), 0x304050);
        draw_fill(context.target(), Rect{0, 160, 200, 300});  // over the shape
        draw_foreground(context.target(), 0x405060);
        draw_fill(context.target(), Rect{210, 160, 390, 290});
        present_drawing(context, area);
        XSync(d, False);
        return xh::window_pixels(d, window, 0, 0, 400, 300);
    };
    const std::vector<std::uint32_t> clean = repaint_over(background);
    const std::vector<std::uint32_t> over_stale = repaint_over(stale);
    render_mode() = saved_mode;
    EXPECT_EQ(std::count(over_stale.begin(), over_stale.end(), stale), 0);
    EXPECT_TRUE(over_stale == clean);
}

TEST_F(ShapesX, SurvivesUnmappedAndOffScreenWindows) {
    // Any error the trap lets through would end up here, not in exit().
    forwarded_errors = 0;
    XErrorHandler saved = XSetErrorHandler(count_errors);
    const Style style = test_style(6, 1);

    XUnmapWindow(d, window);
    ASSERT_TRUE(wait_event(d, window, UnmapNotify));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
        draw_panel(target(), style, Rect{20, 160, 380, 290});
    }

    // Partly off the right edge of the 1280-pixel screen.
    XMoveWindow(d, window, 1280 - 150, 100);
    XMapWindow(d, window);
    ASSERT_TRUE(wait_event(d, window, MapNotify));
    for (int i = 0; i < 20; ++i) {
        paint_background();
        EXPECT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
        draw_panel(target(), style, Rect{20, 160, 380, 290});
    }
    XSync(d, False);
    // The read-back failed, so the opaque variant with its backdrop margin went in.
    const int m = sprite_for(200, 100, 18, top, bottom, border_rgb, 1.0).margin;
    EXPECT_EQ(pixel(50 - m, 50 - m), 0x0D1117u);

    // Back on screen the blend works again.
    XMoveWindow(d, window, 0, 0);
    XSync(d, False);
    paint_background();
    EXPECT_TRUE(paint(Rect{50, 50, 250, 150}, 18));
    EXPECT_EQ(pixel(50 - m, 50 - m), background);
    const RoundedSprite& s = sprite_for(200, 100, 18, top, bottom, border_rgb, 1.0);
    EXPECT_EQ(
        pixel(150, 100),
        s.pixels[std::size_t(50 + m) * std::size_t(s.width) + std::size_t(100 + m)] & 0xFFFFFF);

    XSync(d, False);
    EXPECT_EQ(forwarded_errors.load(), 0);
    XSetErrorHandler(saved);
}

TEST_F(ShapesX, CachedRepaintAllocatesNothing) {
    const Style style = test_style(6, 1);
    draw_panel(target(), style, Rect{20, 20, 380, 200});
    fill_rounded(target(), style, Rect{20, 220, 80, 254});
    const long before = harness::allocations();
    for (int i = 0; i < 10; ++i) {
        draw_panel(target(), style, Rect{20, 20, 380, 200});
        fill_rounded(target(), style, Rect{20, 220, 80, 254});
    }
    EXPECT_EQ(harness::allocations() - before, 0);
    EXPECT_EQ(sprite_cache_size(), 2u);
}

// --- the error trap -------------------------------------------------------------

Window dead_window(Display* d) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, w);
    XSync(d, False);
    return w;
}

TEST_F(ShapesX, TrapTakesOnlyItsOwnDisplaysLaterErrors) {
    forwarded_errors = 0;
    XErrorHandler saved = XSetErrorHandler(count_errors);
    const Window bad = dead_window(d);
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    {
        XMapWindow(d, bad);  // before the trap: not ours
        XErrorTrap trap(d);
        EXPECT_EQ(forwarded_errors.load(), 1);
        EXPECT_FALSE(trap.failed());

        XMapWindow(other, dead_window(other));  // another display: not ours
        XSync(other, False);
        EXPECT_EQ(forwarded_errors.load(), 2);
        EXPECT_FALSE(trap.failed());

        {
            XErrorTrap inner(d);
            XMapWindow(d, bad);
            EXPECT_TRUE(inner.failed());
            EXPECT_EQ(inner.error_code(), BadWindow);
        }
        EXPECT_FALSE(trap.failed()) << "the inner trap took it";
        XUnmapWindow(d, bad);
        EXPECT_TRUE(trap.failed());
        EXPECT_EQ(trap.error_code(), BadWindow);
    }
    EXPECT_EQ(forwarded_errors.load(), 2);
    EXPECT_EQ(XSetErrorHandler(saved), count_errors) << "previous handler restored";
    XCloseDisplay(other);
}

TEST_F(ShapesX, TrapsFromTwoThreadsKeepTheirErrorsApart) {
    forwarded_errors = 0;
    XErrorHandler saved = XSetErrorHandler(count_errors);
    const Window bad = dead_window(d);
    std::atomic<int> wrong{0};
    // The second thread works as the screenshot does: under the display lock.
    auto worker = [&](bool locked, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            if (locked) XLockDisplay(d);
            {
                XErrorTrap trap(d);
                const bool fail = (i % 2) == 0;
                if (fail)
                    XMapWindow(d, bad);
                else
                    XMapWindow(d, window);
                if (trap.failed() != fail) ++wrong;
            }
            if (locked) XUnlockDisplay(d);
        }
    };
    std::thread sampler(worker, true, 200);
    worker(false, 200);
    sampler.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(forwarded_errors.load(), 0);
    EXPECT_EQ(XSetErrorHandler(saved), count_errors);
}

}  // namespace

// What the program's own handler makes of the errors no trap takes: one
// line each, and the program carries on; errors that say its window was
// destroyed only mark it gone, and after that nothing more is written.
TEST_F(ShapesX, ErrorsNoTrapTakesAreOneLineEachUntilTheOwnWindowIsGone) {
    const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    const Window other = dead_window(d);
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    dup2(fileno(captured), 2);

    XErrorHandler saved = XSetErrorHandler(nullptr);
    report_unexpected_x_errors("prog", own);
    XMapWindow(d, other);
    XSync(d, False);
    XSetWindowBorderWidth(d, other, 1);
    XSync(d, False);
    const bool gone_before = own_window_gone();
    XDestroyWindow(d, own);
    XClearArea(d, own, 0, 0, 1, 1, False);  // a repaint on its way
    XMapWindow(d, other);                   // and whatever follows it
    XSync(d, False);
    const bool gone_after = own_window_gone();
    XSetErrorHandler(saved);

    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    std::rewind(captured);
    std::string text;
    for (int c; (c = std::fgetc(captured)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(captured);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(other));
    EXPECT_EQ(text,
              std::string("prog: X error: BadWindow (invalid Window parameter) in X_MapWindow "
                          "(request 8.0), resource ") +
                  id + "\n" +
                  "prog: X error: BadWindow (invalid Window parameter) in X_ConfigureWindow "
                  "(request 12.0), resource " +
                  id + "\n");
    EXPECT_FALSE(gone_before);
    EXPECT_TRUE(gone_after);
}
