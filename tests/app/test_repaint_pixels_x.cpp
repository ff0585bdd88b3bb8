// SPDX-License-Identifier: MIT
// Whole repaints of the main window, pixel for pixel, against the
// straightforward way of drawing its shaded shapes: each sprite read back
// whole, blended pixel by pixel and put back whole. The toolkit sends far
// less than that (only the part of a sprite that is not opaque is read
// back, the opaque inside is filled), and must leave the very same
// pixels: with a dark and a light theme and with none, in a window that
// clips the layout too, and over several repaints in a row, since each
// shadow blends over what the repaint before left (and rows a repaint
// would leave as they are need not be sent).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "harness/xharness.h"
#include "main_window_setup.h"

namespace {

// The reference: the whole sprite, clipped to the drawable, read back,
// blended as (s*A + d*(255-A))/255 per channel (A = 255 gives the sprite's
// colour, A = 0 the window's) and put back whole.
bool paint_whole_sprite(Display* d, Drawable drawable, GC gc, const ShapeParams& params, int x0,
                        int y0) {
    const RoundedSprite s = rasterize_sprite(params);
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gb = 0, gd = 0;
    if (!XGetGeometry(d, drawable, &root, &gx, &gy, &gw, &gh, &gb, &gd)) return false;
    const int left = x0 - s.margin, top = y0 - s.margin;
    const int cx0 = std::max(left, 0), cy0 = std::max(top, 0);
    const int cx1 = std::min(left + s.width, int(gw)), cy1 = std::min(top + s.height, int(gh));
    if (cx1 <= cx0 || cy1 <= cy0) return true;
    const int w = cx1 - cx0, h = cy1 - cy0;
    XImage* under = XGetImage(d, drawable, cx0, cy0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (under == nullptr) {
        ADD_FAILURE() << "the reference could not read the window back";
        return false;
    }
    std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const std::uint32_t sw = s.pixels[std::size_t(cy0 - top + j) * std::size_t(s.width) +
                                              std::size_t(cx0 - left + i)];
            const std::uint32_t dw = std::uint32_t(XGetPixel(under, i, j));
            const std::uint32_t a = sw >> 24;
            std::uint32_t word = 0;
            for (int shift : {16, 8, 0}) {
                const std::uint32_t sc = (sw >> shift) & 0xFF, dc = (dw >> shift) & 0xFF;
                word |= ((sc * a + dc * (255 - a)) / 255) << shift;
            }
            out[std::size_t(j) * std::size_t(w) + std::size_t(i)] = word;
        }
    }
    XDestroyImage(under);
    const int screen = DefaultScreen(d);
    XImage* image =
        XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                     reinterpret_cast<char*>(out.data()), unsigned(w), unsigned(h), 32, 0);
    if (image == nullptr) return false;
    image->byte_order = LSBFirst;
    XPutImage(d, drawable, gc, image, 0, 0, cx0, cy0, unsigned(w), unsigned(h));
    image->data = nullptr;
    XDestroyImage(image);
    return true;
}

using Shot = std::vector<std::uint32_t>;

// The shaded shapes the window shows.
int shapes_shown() {
    int count = 0;
    for (const DrawOp& op : main_window.context.drawing.shown.ops) count += op.kind == DrawKind::shape;
    return count;
}

// What the last repaint drew: how many boxes (-1: all of it).
int last_drawn() { return presented_box_count(); }

struct Case {
    const char* theme;  // null: no theme
    int width, height;  // of the window; the layout is 960 x 680
};

// Test names and listings stay the same from run to run (a theme name is
// a pointer).
void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.theme ? c.theme : "no theme") << ", " << c.width << "x" << c.height;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.theme ? info.param.theme : "unthemed";
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class RepaintPixels : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case c = GetParam();
        mw::start_fresh(c.theme);
        ASSERT_EQ(current_theme == nullptr, c.theme == nullptr);
        ASSERT_EQ(rounded_enabled(), current_theme != nullptr);
        ASSERT_TRUE(server.ok());
        d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);

        const Rgb bg =
            current_theme ? to_rgb(current_theme->colors[slot_background]) : Rgb{255, 255, 255};
        window = mw::build_in_new_window(
            d, c.width, c.height, (unsigned long)(bg.red << 16 | bg.green << 8 | bg.blue),
            KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask);
        settle();
        mw::quietly(show_example_data);
        // Faces in every state they are drawn in: a pressed button, a
        // focused entry, the graph with its hover line.
        MainWindow& w = main_window;
        ASSERT_TRUE(
            press(*w.example_button, w.example_button->left + 5, w.example_button->top + 5, 1));
        ASSERT_TRUE(press(*w.min_kb_entry, w.min_kb_entry->left + 5, w.min_kb_entry->top + 5, 1));
        motion(*w.graph, 400, 180);
        settle();
    }

    void TearDown() override {
        sprite_painter_for_testing = nullptr;
        mw::finish(d);
    }

    void settle() { mw::settle(d); }

    Shot shot() { return shot_of(GetParam().width, GetParam().height); }
    Shot shot_of(int width, int height) {
        XImage* image =
            XGetImage(d, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        Shot out;
        if (image == nullptr) return out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }

    // Starts from the bare window background, then repaints `n` times;
    // with `changing`, each repaint first changes what lies under some of
    // the shapes or on them (the line above the graph, a button's face
    // and hover), and every third one changes nothing. With `whole`, every
    // repaint draws the whole window, as after an Expose.
    std::vector<Shot> repaints(SpritePainter painter, int n, bool changing = false,
                               bool whole = false) {
        sprite_painter_for_testing = painter;
        clear_sprite_cache();
        XClearArea(d, window, 0, 0, 0, 0, False);
        forget_shown(main_window.context);  // the window shows nothing of it now
        // The shared GC carries line width and colour from one drawing
        // call into the next, repaints included; both runs start alike.
        XGCValues values;
        values.line_width = 0;
        values.line_style = LineSolid;
        values.foreground = 0;
        XChangeGC(d, DefaultGC(d, DefaultScreen(d)), GCLineWidth | GCLineStyle | GCForeground,
                  &values);
        std::vector<Shot> shots;
        for (int i = 0; i < n; ++i) {
            if (changing && i % 3 != 2) {
                if (main_window.top_cache_label)
                    main_window.top_cache_label->text =
                        i % 2 == 0 ? "top: dentry - 202041 objects" : "top: kmalloc-512 - 57024";
                if (main_window.refresh_button) {
                    Button& b = *main_window.refresh_button;
                    b.hovered = !b.hovered;
                    b.pressed = !b.pressed;  // another face, under its neighbour's shadow
                }
            }
            if (whole) forget_shown(main_window.context);
            repaint_window();
            settle();
            shots.push_back(shot());
        }
        sprite_painter_for_testing = nullptr;
        return shots;
    }

    // A whole repaint of the state the widgets hold now.
    void repaint_whole() {
        forget_shown(main_window.context);
        repaint_window();
    }

    xh::Xvfb server;
    Display* d = nullptr;
    Window window = 0;
};

TEST_P(RepaintPixels, MatchTheWholeSpriteBlendRepaintAfterRepaint) {
    constexpr int n = 8;
    for (const bool changing : {false, true})
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(changing ? "changing between repaints" : "the same state");
        SCOPED_TRACE(whole ? "whole repaints" : "repaints of what changed");
        const std::vector<Shot> expected = repaints(paint_whole_sprite, n, changing, true);
        const std::vector<Shot> shown = repaints(nullptr, n, changing, whole);
        const int width = GetParam().width;
        ASSERT_EQ(shown.size(), expected.size());
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(shown[i].size(), std::size_t(width) * std::size_t(GetParam().height))
                << "repaint " << i;
            ASSERT_EQ(expected[i].size(), shown[i].size()) << "repaint " << i;
            std::size_t differ = 0, first = 0;
            for (std::size_t p = 0; p < shown[i].size(); ++p) {
                if (shown[i][p] != expected[i][p] && differ++ == 0) first = p;
            }
            EXPECT_EQ(differ, 0u) << "repaint " << i + 1 << ": first at " << first % width << ","
                                  << first / width << std::hex << " shows " << shown[i][first]
                                  << " want " << expected[i][first];
        }
    }
    if (GetParam().theme) {
        // The comparison means something only if shapes were drawn.
        EXPECT_GT(shapes_shown(), 0) << "no shaded shape was drawn";
    }
}

// Each repaint clears what the last one's shadows blended into, so the
// shadows blend over the background again: the eighth repaint shows what
// the first did, instead of halos darkening towards black.
TEST_P(RepaintPixels, RepeatedRepaintsKeepTheFirstPicture) {
    const std::vector<Shot> shown = repaints(nullptr, 8, false, true);
    const Shot& first = shown.front();
    const Shot& last = shown.back();
    ASSERT_EQ(first.size(), last.size());
    const int width = GetParam().width;
    std::size_t differ = 0, at = 0;
    for (std::size_t p = 0; p < first.size(); ++p) {
        if (first[p] != last[p] && differ++ == 0) at = p;
    }
    EXPECT_EQ(differ, 0u) << "first at " << at % width << "," << at / width << std::hex << ": "
                          << first[at] << " became " << last[at];
}

// A repaint draws into the retained frame and copies to the window only
// the box its layout draws in (the list's first operation clears it), the
// rest of the frame holding the background it was made with. So a repaint
// over the bare background must leave every pixel outside that box as it
// was, and an Expose anywhere, over the layout or far from it, brings
// back exactly what the window showed.
TEST_P(RepaintPixels, AnExposeAnywhereShowsTheWindowAsRepainted) {
    render_mode() = RenderMode::retained;
    const Shot repainted = repaints(nullptr, 3, false, true).back();
    const RetainedFrame& frame = main_window.context.frame;
    ASSERT_TRUE(frame.valid);
    const DrawList& shown = main_window.context.drawing.shown;
    ASSERT_FALSE(shown.ops.empty());
    ASSERT_EQ(shown.ops[0].kind, DrawKind::clear);
    const Rect copied = shown.ops[0].box;
    const Case c = GetParam();
    const Rgb bg =
        c.theme ? to_rgb(find_theme(c.theme)->colors[slot_background]) : Rgb{255, 255, 255};
    const auto background = std::uint32_t(bg.red << 16 | bg.green << 8 | bg.blue);
    std::size_t drawn_outside = 0, first = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const bool inside =
                copied.contains(x, y);
            const std::size_t p = std::size_t(y) * std::size_t(c.width) + std::size_t(x);
            if (!inside && repainted[p] != background && drawn_outside++ == 0) first = p;
        }
    }
    EXPECT_EQ(drawn_outside, 0u) << "drawn outside the copied box at " << first % c.width << ","
                                 << first / c.width;
    GC gc = XCreateGC(d, window, 0, nullptr);
    XFillRectangle(d, window, gc, 0, 0, unsigned(c.width), unsigned(c.height));  // black
    XFreeGC(d, gc);
    EXPECT_TRUE(serve_expose(main_window.context.frame, d, window, 0, 0, c.width, c.height));
    const Shot served = shot();
    ASSERT_EQ(served.size(), repainted.size());
    std::size_t differ = 0, at = 0;
    for (std::size_t p = 0; p < served.size(); ++p) {
        if (served[p] != repainted[p] && differ++ == 0) at = p;
    }
    EXPECT_EQ(differ, 0u) << "first at " << at % c.width << "," << at / c.width << std::hex << ": "
                          << served[at] << " want " << repainted[at];
}

// Everything a shape blends over was drawn by the repaint itself, so
// once the window is up a repaint reads nothing back: over a slow link
// every read-back is a round trip.
TEST_P(RepaintPixels, RepaintsAfterTheFirstReadNothingBack) {
    const ShapeState& shapes = main_window.context.shapes;
    repaints(nullptr, 1);
    const long before = shape_read_backs(shapes);
    repaints(nullptr, 3, false, true);
    EXPECT_EQ(shape_read_backs(shapes), before);
    if (GetParam().theme) {
        EXPECT_GT(shapes_shown(), 0) << "no shaded shape was drawn";
    }
}

// One timed sample as the event loop takes it, from the example tables:
// new text lines, a new point in the graph, new rows. Each from the next
// table, or (`steady_table` set) from that one table again, as on a quiet
// machine: its values lie within those shown, so the graph keeps its grid
// and only its lines, legend and labels move.
int steady_table = -1;
void take_example_sample() {
    static int k = 0;
    SlabEntry table[6];
    make_example_table(steady_table >= 0 ? steady_table : k++ % 8, table);
    process_sample(table, 6);
    update_view();
}

// Whether the last repaint drew the whole graph again (answered how
// many boxes it drew, `drawn`; -1: all).
bool whole_graph_drawn(int drawn) {
    const Rect graph = bounds(*main_window.graph);
    if (drawn < 0) return true;
    for (int i = 0; i < drawn; ++i) {
        if (presented_boxes()[i].contains(graph)) return true;
    }
    return false;
}

std::size_t count_differing(const Shot& a, const Shot& b, int width, std::string& first) {
    std::size_t differ = 0;
    for (std::size_t p = 0; p < a.size() && p < b.size(); ++p) {
        if (a[p] == b[p] || differ++ > 0) continue;
        char text[96];
        std::snprintf(text, sizeof text, "first at %zu,%zu: %06x want %06x", p % std::size_t(width),
                      p / std::size_t(width), a[p], b[p]);
        first = text;
    }
    return differ;
}

// The first repaint of a new main window reads nothing of the window
// back (at most the font's glyph strip, once a shape first blends over
// text): the drawing list's first operation clears the drawing area, so
// its shapes blend over a background the repaint drew itself. It shows
// what a repaint over its own picture shows.
TEST_P(RepaintPixels, ANewWindowsFirstRepaintReadsNothingBack) {
    XClearArea(d, window, 0, 0, 0, 0, False);  // as the mapping left it
    build_main_window(d, window, DefaultScreen(d), intern_window_protocols(d));
    update_view();
    const long before = shape_read_backs(main_window.context.shapes);
    repaint_window();
    settle();
    EXPECT_LE(shape_read_backs(main_window.context.shapes) - before, 1);
    const Shot first = shot();
    repaint_window();
    settle();
    const Shot again = shot();
    ASSERT_EQ(first.size(), again.size());
    std::string where;
    EXPECT_EQ(count_differing(first, again, GetParam().width, where), 0u) << where;
}

// A timed sample's repaint sends only what falls in the rectangles of the
// widgets it changed, and copies only those into the retained frame; the
// rest of the window keeps what the repaint before drew there. So after
// each of several samples the window, and an Expose served from the
// frame, must show exactly what a whole repaint of the same state shows,
// with the faces around (a pressed button, a focused entry, the shadows
// of the graph and the list over their neighbours) left as they were.
TEST_P(RepaintPixels, ASampleRepaintShowsWhatAWholeRepaintWould) {
    render_mode() = RenderMode::retained;
    repaints(nullptr, 2);
    const Case c = GetParam();
    const long read_backs = shape_read_backs(main_window.context.shapes);
    for (int sample = 0; sample < 12; sample += 2) {
        const bool steady = sample >= 6;
        steady_table = steady ? 3 : -1;
        if (sample == 6) {
            // The readout follows the data under the pointer: with it
            // shown, the whole graph changes with every sample.
            main_window.graph->hover_valid = false;
            repaint_window();
            settle();
        }
        SCOPED_TRACE((steady ? "steady samples " : "samples ") + std::to_string(sample + 1) +
                     " and " + std::to_string(sample + 2));
        // Two in a row: what the first leaves out (the records of the
        // shapes it did not draw again) the second must find.
        mw::quietly(take_example_sample);
        repaint_changed();
        settle();
        mw::quietly(take_example_sample);
        unsigned long before = NextRequest(d);
        repaint_changed();
        const unsigned long limited_requests = NextRequest(d) - before;
        if (steady) {
            EXPECT_FALSE(whole_graph_drawn(last_drawn())) << "the graph's grid moved";
        }
        settle();
        const Shot limited = shot();
        ASSERT_TRUE(main_window.context.frame.valid) << "the areas' copy was not trusted";

        GC gc = XCreateGC(d, window, 0, nullptr);
        XFillRectangle(d, window, gc, 0, 0, unsigned(c.width), unsigned(c.height));  // black
        XFreeGC(d, gc);
        ASSERT_TRUE(serve_expose(main_window.context.frame, d, window, 0, 0, c.width, c.height));
        const Shot served = shot();

        before = NextRequest(d);
        repaint_whole();
        const unsigned long whole_requests = NextRequest(d) - before;
        settle();
        const Shot whole = shot();
        ASSERT_EQ(limited.size(), whole.size());
        std::string first;
        EXPECT_EQ(count_differing(limited, whole, c.width, first), 0u) << "repainted: " << first;
        EXPECT_EQ(count_differing(served, whole, c.width, first), 0u) << "served: " << first;
        if (c.theme) {
            // The buttons, the entries and the outer shadows stay unsent.
            EXPECT_LT(limited_requests * 3, whole_requests * 2)
                << limited_requests << " requests against " << whole_requests;
        }
    }
    steady_table = -1;
    EXPECT_EQ(shape_read_backs(main_window.context.shapes), read_backs);
}

// Once the graph holds its 120 points, every sample moves each of them,
// and the ticks and x labels with them, one step to the left: a sample's
// repaint must still show what a whole repaint shows.
TEST_P(RepaintPixels, AScrollingGraphRepaintsWhatAWholeRepaintWould) {
    render_mode() = RenderMode::retained;
    repaints(nullptr, 2);
    const Case c = GetParam();
    // The readout follows the data under the pointer: with it shown, the
    // whole graph changes with every sample.
    main_window.graph->hover_valid = false;
    repaint_window();
    for (int sample = 0; sample < SeriesHistory::kept + 5; ++sample) {
        mw::quietly(take_example_sample);
        repaint_changed();
    }
    settle();
    steady_table = 3;  // the range stays: the extremes are still shown
    for (int sample = 0; sample < 3; ++sample) {
        SCOPED_TRACE("sample " + std::to_string(sample));
        mw::quietly(take_example_sample);
        repaint_changed();
        EXPECT_FALSE(whole_graph_drawn(last_drawn())) << "the graph's grid moved";
        settle();
        const Shot limited = shot();
        repaint_whole();
        settle();
        std::string first;
        const Shot whole = shot();
        EXPECT_EQ(count_differing(limited, whole, c.width, first), 0u) << first;
    }
    steady_table = -1;
}

// A repaint limited to an area draws every operation that reaches into
// it (a button whose shadow it holds, though not its face), over the
// same backdrop a whole repaint gives (the neighbour under a shadow).
// Limited to an area where nothing changed, it must leave the window as
// it was, read nothing back, and leave the next whole repaint alike.
TEST_P(RepaintPixels, ALimitedRepaintDrawsWhatReachesItsAreas) {
    repaints(nullptr, 2);
    const Case c = GetParam();
    const MainWindow& w = main_window;
    const Rect refresh = bounds(*w.refresh_button), stop = bounds(*w.stop_button);
    const std::vector<std::vector<Rect>> cases = {
        {Rect{refresh.x0 + 10, refresh.y1 + 2, refresh.x0 + 30, refresh.y1 + 12}},  // a shadow
        {Rect{stop.x1 + 2, stop.y0 + 5, stop.x1 + 12, stop.y1}},  // the far side of a neighbour
        {Rect{40, 40, 60, 50}, Rect{refresh.x0 + 10, refresh.y1 + 2, refresh.x0 + 30, refresh.y1 + 12}},
    };
    const long read_backs = shape_read_backs(main_window.context.shapes);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Shot before = shot();
        for (int n = 0; n < 2; ++n) {
            repaint_window_areas(cases[k].data(), int(cases[k].size()));
            EXPECT_EQ(last_drawn(), int(cases[k].size()));
            settle();
        }
        std::string first;
        EXPECT_EQ(count_differing(shot(), before, c.width, first), 0u) << "limited: " << first;
        repaint_whole();
        settle();
        EXPECT_EQ(count_differing(shot(), before, c.width, first), 0u) << "whole after: " << first;
    }
    EXPECT_EQ(shape_read_backs(main_window.context.shapes), read_backs);
}

// Every event repaints only where the window's drawing list changed: the
// pointer over the graph and off it, the wheel over the graph and the
// list, clicks that select a row or press a button, keys typed into an
// entry (which changes the rows shown), a selection dragged across an
// entry, and resizes. After each, the window, and an Expose served from
// the frame, must show what a whole repaint of the same state shows, and
// nothing is read back.
TEST_P(RepaintPixels, AnEventsRepaintShowsWhatAWholeRepaintWould) {
    render_mode() = RenderMode::retained;
    repaints(nullptr, 2);
    const Case c = GetParam();
    MainWindow& w = main_window;
    auto pointer = [&](int type, int x, int y, unsigned button = 0, unsigned state = 0) {
        XEvent e{};
        e.type = type;
        e.xany.display = d;
        e.xany.window = window;
        if (type == MotionNotify) {
            e.xmotion.x = x, e.xmotion.y = y, e.xmotion.state = state;
        } else {
            e.xbutton.x = x, e.xbutton.y = y, e.xbutton.button = button, e.xbutton.state = state;
        }
        return e;
    };
    auto key = [&](KeySym sym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.display = d;
        e.xkey.window = window;
        e.xkey.keycode = XKeysymToKeycode(d, sym);
        return e;
    };
    auto click = [&](int x, int y, unsigned button = 1) {
        return std::vector<XEvent>{pointer(ButtonPress, x, y, button),
                                   pointer(ButtonRelease, x, y, button)};
    };
    const ListView& list = *w.cache_list;
    const Entry& top = *w.top_entry;
    const Entry& min_kb = *w.min_kb_entry;
    const int row_y = list.top + list.header_height + 2 * list.row_height + 8;
    struct Step {
        std::string what;
        std::vector<XEvent> events;
        int width = 0, height = 0;  // a resize to this size first
        bool changes_nothing = false;
    };
    const std::vector<Step> steps = {
        // The presses that set up the pressed button and the focused
        // entry are let go first: the button takes the first release.
        {"the presses released",
         {pointer(ButtonRelease, 5, 5, 1), pointer(ButtonRelease, 5, 5, 1)}},
        {"the pointer onto the graph", {pointer(MotionNotify, 420, 190)}},
        {"the pointer along the graph", {pointer(MotionNotify, 436, 170)}},
        {"the pointer far across it", {pointer(MotionNotify, 700, 240)}},
        {"the wheel up over the graph", click(500, 200, Button4)},
        {"the wheel down over the graph", click(500, 200, Button5)},
        {"the pointer off the graph", {pointer(MotionNotify, 10, 10)}},
        {"a click on a row of the list", click(200, row_y)},
        // Every row is in view: nothing scrolls, and nothing is sent.
        {"the wheel down over the list", click(200, row_y, Button5), 0, 0, true},
        {"a key down the list", {key(XK_Down)}},
        {"a click into \"Top:\"", click(top.right - 4, top.top + 10)},
        {"a digit typed", {key(XK_3)}},
        {"a backspace", {key(XK_BackSpace)}},
        {"a selection dragged across \"Min KB:\"",
         {pointer(ButtonPress, min_kb.left + 4, min_kb.top + 10, 1),
          pointer(MotionNotify, min_kb.right - 4, min_kb.top + 10, 0, Button1Mask),
          pointer(ButtonRelease, min_kb.right - 4, min_kb.top + 10, 1)}},
        {"a press held on \"Stop\"",
         {pointer(ButtonPress, w.stop_button->left + 5, w.stop_button->top + 5, 1)}},
        {"its release outside", {pointer(ButtonRelease, 5, 5, 1)}},
        {"a grown window", {}, c.width + 60, c.height + 40},
        {"the window as it was", {}, c.width, c.height},
    };
    const long read_backs = shape_read_backs(main_window.context.shapes);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        int width = c.width, height = c.height;
        if (step.width > 0) {
            XResizeWindow(d, window, unsigned(step.width), unsigned(step.height));
            settle();
            width = std::min(step.width, c.width);
            height = std::min(step.height, c.height);
            repaint_window();
        }
        bool drew = step.width > 0;
        for (XEvent e : step.events) {
            if (!dispatch_event(e)) continue;
            repaint_window();
            drew = drew || last_drawn() != 0;
        }
        EXPECT_EQ(drew, !step.changes_nothing) << (drew ? "something drawn" : "nothing drawn");
        settle();
        const Shot repainted = shot_of(width, height);
        GC gc = XCreateGC(d, window, 0, nullptr);
        XFillRectangle(d, window, gc, 0, 0, unsigned(width), unsigned(height));  // black
        XFreeGC(d, gc);
        ASSERT_TRUE(serve_expose(main_window.context.frame, d, window, 0, 0, width, height));
        const Shot served = shot_of(width, height);
        repaint_whole();
        settle();
        const Shot whole = shot_of(width, height);
        ASSERT_EQ(repainted.size(), whole.size());
        std::string first;
        EXPECT_EQ(count_differing(repainted, whole, width, first), 0u) << "repainted: " << first;
        EXPECT_EQ(count_differing(served, whole, width, first), 0u) << "served: " << first;
    }
    EXPECT_EQ(shape_read_backs(main_window.context.shapes), read_backs);
}

INSTANTIATE_TEST_SUITE_P(Themes, RepaintPixels,
                         ::testing::Values(Case{"github-dark", 960, 680},
                                           Case{"solarized-light", 960, 680},
                                           Case{nullptr, 960, 680}, Case{"nord", 700, 560},
                                           Case{"nord", 1260, 1000}),
                         case_name);

}  // namespace
