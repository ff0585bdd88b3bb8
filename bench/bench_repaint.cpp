// SPDX-License-Identifier: MIT
// One full repaint of the main window (fourteen widgets, the example
// data shown), themed and unthemed, beside two floors measured in the same
// loop, each the least work that gives the same picture:
//   - the same repaint's requests with no read-back: every drawing request
//     it sends (clearing, text, lines, fills, the frame copy), replayed as
//     recorded, each image put with the very pixels the repaint put, and
//     no XGetImage (whatever the shapes read back is something the program
//     drew itself, so a renderer that knows its backdrop needs none);
//   - one XPutImage of the whole finished frame.
// The replay with the read-backs, as the program sends it today, is
// reported beside them as a profile, not as a floor. The themed repaint is
// also timed in windows of 960x680, 3840x2160 and 7680x4320 (the layout
// stays 960x680). And how long the program takes to be idle again after a
// burst of 400 pointer moves across the themed graph, with the motion
// coalescing and, for comparison, with a repaint after every motion; and
// after a storm of Expose events.
//
// The requests are learned by recording one repaint: the Xlib calls the
// toolkit draws with are wrapped at link time (repaint.cmake).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/slabinfo.h"
#include "app/watch.h"
#include "bench_main_window.h"
#include "bench_support.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/atlas.h"
#include "toolkit/render/draw_ops.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"

// ---- recording the repaint's requests

namespace {

// The controller's next sample, as a timed one takes it: the live file
// read anew, or the example tables in turn; then the view.
void next_sample(bool live, int& k, SlabEntry (&table)[6]) {
    if (live) {
        SlabEntry* entries = nullptr;
        const int count = read_slabinfo(&entries);
        process_sample(entries, std::max(count, 0));
        free_slab_table(entries);
    } else {
        make_example_table(k++ % 8, table);
        process_sample(table, 6);
    }
    update_view();
}

enum class Op {
    get_image,
    put_image,
    get_geometry,
    set_foreground,
    set_font,
    change_gc,
    clear_area,
    fill_rectangle,
    draw_rectangle,
    draw_line,
    draw_lines,
    fill_arc,
    draw_arc,
    draw_string,
    copy_area
};

struct Request {
    Op op = Op::get_image;
    Drawable drawable = 0;
    Drawable target = 0;  // of a copy
    GC gc = nullptr;
    int v[8] = {};
    unsigned long value = 0;  // foreground, font, or change mask
    XGCValues gc_values{};
    std::string text;
    std::vector<XPoint> points;
    XImage* image = nullptr;  // of a put: a copy of the pixels it sent, owned
};
bool recording = false;
std::vector<Request> recorded;

void clear_recorded() {
    for (Request& r : recorded) {
        if (r.image) XDestroyImage(r.image);
    }
    recorded.clear();
}

Request request(Op op, Drawable drawable, GC gc, std::initializer_list<int> v,
                unsigned long value = 0) {
    Request r;
    r.op = op;
    r.drawable = drawable;
    r.gc = gc;
    std::copy(v.begin(), v.end(), r.v);
    r.value = value;
    return r;
}

void record(Request r) {
    if (recording) recorded.push_back(std::move(r));
}

}  // namespace

extern "C" {
XImage* __real_XGetImage(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
int __real_XPutImage(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
Status __real_XGetGeometry(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                           unsigned*);
int __real_XSetForeground(Display*, GC, unsigned long);
int __real_XSetFont(Display*, GC, Font);
int __real_XChangeGC(Display*, GC, unsigned long, XGCValues*);
int __real_XClearArea(Display*, Window, int, int, unsigned, unsigned, Bool);
int __real_XFillRectangle(Display*, Drawable, GC, int, int, unsigned, unsigned);
int __real_XDrawRectangle(Display*, Drawable, GC, int, int, unsigned, unsigned);
int __real_XDrawLine(Display*, Drawable, GC, int, int, int, int);
int __real_XDrawLines(Display*, Drawable, GC, XPoint*, int, int);
int __real_XFillArc(Display*, Drawable, GC, int, int, unsigned, unsigned, int, int);
int __real_XDrawArc(Display*, Drawable, GC, int, int, unsigned, unsigned, int, int);
int __real_XDrawString(Display*, Drawable, GC, int, int, const char*, int);
int __real_XCopyArea(Display*, Drawable, Drawable, GC, int, int, unsigned, unsigned, int, int);

XImage* __wrap_XGetImage(Display* d, Drawable w, int x, int y, unsigned width, unsigned height,
                         unsigned long planes, int format) {
    record(request(Op::get_image, w, nullptr, {x, y, int(width), int(height)}));
    return __real_XGetImage(d, w, x, y, width, height, planes, format);
}
int __wrap_XPutImage(Display* d, Drawable w, GC gc, XImage* image, int sx, int sy, int x, int y,
                     unsigned width, unsigned height) {
    if (recording) {
        Request r = request(Op::put_image, w, gc, {x, y, int(width), int(height)});
        r.image = XSubImage(image, sx, sy, width, height);
        recorded.push_back(std::move(r));
    }
    return __real_XPutImage(d, w, gc, image, sx, sy, x, y, width, height);
}
Status __wrap_XGetGeometry(Display* d, Drawable w, Window* root, int* x, int* y, unsigned* width,
                           unsigned* height, unsigned* border, unsigned* depth) {
    record(request(Op::get_geometry, w, nullptr, {}));
    return __real_XGetGeometry(d, w, root, x, y, width, height, border, depth);
}
int __wrap_XSetForeground(Display* d, GC gc, unsigned long pixel) {
    record(request(Op::set_foreground, 0, gc, {}, pixel));
    return __real_XSetForeground(d, gc, pixel);
}
int __wrap_XSetFont(Display* d, GC gc, Font font) {
    record(request(Op::set_font, 0, gc, {}, font));
    return __real_XSetFont(d, gc, font);
}
int __wrap_XChangeGC(Display* d, GC gc, unsigned long mask, XGCValues* values) {
    if (recording) {
        Request r = request(Op::change_gc, 0, gc, {}, mask);
        r.gc_values = *values;
        recorded.push_back(std::move(r));
    }
    return __real_XChangeGC(d, gc, mask, values);
}
int __wrap_XClearArea(Display* d, Window w, int x, int y, unsigned width, unsigned height,
                      Bool exposures) {
    record(request(Op::clear_area, w, nullptr, {x, y, int(width), int(height), exposures}));
    return __real_XClearArea(d, w, x, y, width, height, exposures);
}
int __wrap_XFillRectangle(Display* d, Drawable w, GC gc, int x, int y, unsigned width,
                          unsigned height) {
    record(request(Op::fill_rectangle, w, gc, {x, y, int(width), int(height)}));
    return __real_XFillRectangle(d, w, gc, x, y, width, height);
}
int __wrap_XDrawRectangle(Display* d, Drawable w, GC gc, int x, int y, unsigned width,
                          unsigned height) {
    record(request(Op::draw_rectangle, w, gc, {x, y, int(width), int(height)}));
    return __real_XDrawRectangle(d, w, gc, x, y, width, height);
}
int __wrap_XDrawLine(Display* d, Drawable w, GC gc, int x0, int y0, int x1, int y1) {
    record(request(Op::draw_line, w, gc, {x0, y0, x1, y1}));
    return __real_XDrawLine(d, w, gc, x0, y0, x1, y1);
}
int __wrap_XDrawLines(Display* d, Drawable w, GC gc, XPoint* points, int n, int mode) {
    if (recording) {
        Request r = request(Op::draw_lines, w, gc, {mode});
        r.points.assign(points, points + n);
        recorded.push_back(std::move(r));
    }
    return __real_XDrawLines(d, w, gc, points, n, mode);
}
int __wrap_XFillArc(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height,
                    int a0, int a1) {
    record(request(Op::fill_arc, w, gc, {x, y, int(width), int(height), a0, a1}));
    return __real_XFillArc(d, w, gc, x, y, width, height, a0, a1);
}
int __wrap_XDrawArc(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height,
                    int a0, int a1) {
    record(request(Op::draw_arc, w, gc, {x, y, int(width), int(height), a0, a1}));
    return __real_XDrawArc(d, w, gc, x, y, width, height, a0, a1);
}
int __wrap_XDrawString(Display* d, Drawable w, GC gc, int x, int y, const char* text, int n) {
    if (recording) {
        Request r = request(Op::draw_string, w, gc, {x, y});
        r.text.assign(text, std::size_t(n));
        recorded.push_back(std::move(r));
    }
    return __real_XDrawString(d, w, gc, x, y, text, n);
}
int __wrap_XCopyArea(Display* d, Drawable from, Drawable to, GC gc, int sx, int sy, unsigned width,
                     unsigned height, int x, int y) {
    if (recording) {
        Request r = request(Op::copy_area, from, gc, {sx, sy, int(width), int(height), x, y});
        r.target = to;
        recorded.push_back(std::move(r));
    }
    return __real_XCopyArea(d, from, to, gc, sx, sy, width, height, x, y);
}
}

namespace {

// Replays the recorded requests. As sent: a put sends the pixels of the
// earliest read-back of its size not yet put (a shape reads all its parts
// back before it puts them), which is the repaint's own traffic, a
// profile. Without read-backs: every put sends the pixels the repaint put,
// and nothing is read back, the floor.
enum class Replay { as_sent, no_read_back };

void replay(Display* d, Replay how) {
    std::vector<XImage*> read;
    read.reserve(8);
    for (const Request& r : recorded) {
        const int* v = r.v;
        const unsigned w = unsigned(v[2]), h = unsigned(v[3]);
        if (how == Replay::no_read_back) {
            if (r.op == Op::get_image) continue;
            if (r.op == Op::put_image) {
                if (r.image) __real_XPutImage(d, r.drawable, r.gc, r.image, 0, 0, v[0], v[1], w, h);
                continue;
            }
        }
        switch (r.op) {
            case Op::get_image:
                read.push_back(
                    __real_XGetImage(d, r.drawable, v[0], v[1], w, h, AllPlanes, ZPixmap));
                continue;
            case Op::put_image: {
                auto match = std::find_if(read.begin(), read.end(), [&](XImage* i) {
                    return i != nullptr && unsigned(i->width) == w && unsigned(i->height) == h;
                });
                if (match == read.end()) continue;
                __real_XPutImage(d, r.drawable, r.gc, *match, 0, 0, v[0], v[1], w, h);
                XDestroyImage(*match);
                read.erase(match);
                continue;
            }
            default: break;
        }
        switch (r.op) {
            case Op::get_geometry: {
                Window root;
                int x, y;
                unsigned gw, gh, border, depth;
                __real_XGetGeometry(d, r.drawable, &root, &x, &y, &gw, &gh, &border, &depth);
                break;
            }
            case Op::set_foreground: __real_XSetForeground(d, r.gc, r.value); break;
            case Op::set_font: __real_XSetFont(d, r.gc, Font(r.value)); break;
            case Op::change_gc: {
                XGCValues values = r.gc_values;
                __real_XChangeGC(d, r.gc, r.value, &values);
                break;
            }
            case Op::clear_area: __real_XClearArea(d, r.drawable, v[0], v[1], w, h, v[4]); break;
            case Op::fill_rectangle:
                __real_XFillRectangle(d, r.drawable, r.gc, v[0], v[1], w, h);
                break;
            case Op::draw_rectangle:
                __real_XDrawRectangle(d, r.drawable, r.gc, v[0], v[1], w, h);
                break;
            case Op::draw_line:
                __real_XDrawLine(d, r.drawable, r.gc, v[0], v[1], v[2], v[3]);
                break;
            case Op::draw_lines:
                __real_XDrawLines(d, r.drawable, r.gc, const_cast<XPoint*>(r.points.data()),
                                  int(r.points.size()), v[0]);
                break;
            case Op::fill_arc:
                __real_XFillArc(d, r.drawable, r.gc, v[0], v[1], w, h, v[4], v[5]);
                break;
            case Op::draw_arc:
                __real_XDrawArc(d, r.drawable, r.gc, v[0], v[1], w, h, v[4], v[5]);
                break;
            case Op::draw_string:
                __real_XDrawString(d, r.drawable, r.gc, v[0], v[1], r.text.data(),
                                   int(r.text.size()));
                break;
            case Op::copy_area:
                __real_XCopyArea(d, r.drawable, r.target, r.gc, v[0], v[1], w, h, v[4], v[5]);
                break;
            default: break;
        }
    }
    for (XImage* i : read) {
        if (i) XDestroyImage(i);
    }
    XSync(d, False);
}

long count_of(Op op) {
    return long(std::count_if(recorded.begin(), recorded.end(),
                              [op](const Request& r) { return r.op == op; }));
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// This thread's CPU time is what the client itself spends, apart from the
// server's share of a repaint.
using bench::process_cpu_seconds;
using bench::thread_cpu_seconds;

bench::XServer& server() {
    static bench::XServer s;
    return s;
}

// Repaints until the picture is steady. A shadow blends over what the
// last repaint left, so the window keeps changing under it for a while
// (longest over a light background), and rows a repaint would leave as
// they are are not sent: the timed repaints are of the steady state.
void settle_repaints(Display* d) {
    for (int i = 0; i < 300; ++i) {
        bench::repaint_whole();
        XSync(d, False);
        bench::drain(d);
    }
}

void repaint_against_floor(benchmark::State& state, const char* theme) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    const Window window = bench::build_main_window_for(theme, d);
    settle_repaints(d);

    clear_recorded();
    recorded.reserve(4096);
    recording = true;
    bench::repaint_whole();
    XSync(d, False);
    recording = false;
    bench::drain(d);
    // The finished frame, for the floor of one XPutImage.
    XImage* frame = XGetImage(d, window, 0, 0, 960, 680, AllPlanes, ZPixmap);
    GC gc = DefaultGC(d, DefaultScreen(d));

    double paint = 0, no_read_back = 0, frame_put = 0, as_sent = 0;
    double paint_cpu = 0, no_read_back_cpu = 0, paint_server = 0, no_read_back_server = 0;
    const pid_t xpid = server().pid;
    long allocs = 0;
    for (auto _ : state) {
        const long before = bench::allocations();
        const double s0 = process_cpu_seconds(xpid);
        const double c0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        bench::repaint_whole();
        XSync(d, False);
        const auto t1 = Clock::now();
        paint_cpu += thread_cpu_seconds() - c0;
        paint_server += process_cpu_seconds(xpid) - s0;
        allocs += bench::allocations() - before;
        bench::drain(d);
        const double s2 = process_cpu_seconds(xpid);
        const double c2 = thread_cpu_seconds();
        const auto t2 = Clock::now();
        replay(d, Replay::no_read_back);
        const auto t3 = Clock::now();
        no_read_back_cpu += thread_cpu_seconds() - c2;
        no_read_back_server += process_cpu_seconds(xpid) - s2;
        bench::drain(d);
        const auto t4 = Clock::now();
        XPutImage(d, window, gc, frame, 0, 0, 0, 0, 960, 680);
        XSync(d, False);
        const auto t5 = Clock::now();
        replay(d, Replay::as_sent);
        const auto t6 = Clock::now();
        bench::drain(d);
        paint += seconds(t0, t1);
        no_read_back += seconds(t2, t3);
        frame_put += seconds(t4, t5);
        as_sent += seconds(t5, t6);
    }
    const double n = double(state.iterations());
    state.counters["repaint_us"] = paint / n * 1e6;
    state.counters["floor_us"] = no_read_back / n * 1e6;  // its requests, no read-back
    state.counters["ratio"] = no_read_back > 0 ? paint / no_read_back : 0;
    // The client's own CPU in each (the rest of the wall time is the
    // server's work and waiting for it).
    state.counters["client_cpu_us"] = paint_cpu / n * 1e6;
    state.counters["floor_client_cpu_us"] = no_read_back_cpu / n * 1e6;
    state.counters["server_cpu_us"] = paint_server / n * 1e6;
    state.counters["floor_server_cpu_us"] = no_read_back_server / n * 1e6;
    state.counters["frame_put_us"] = frame_put / n * 1e6;  // one XPutImage of the frame
    state.counters["frame_put_ratio"] = frame_put > 0 ? paint / frame_put : 0;
    // The requests as sent, read-backs included: a profile, about 1x by
    // construction.
    state.counters["as_sent_us"] = as_sent / n * 1e6;
    state.counters["requests"] = double(recorded.size());
    state.counters["reads"] = double(count_of(Op::get_image));
    state.counters["fills"] = double(count_of(Op::fill_rectangle));
    state.counters["allocs_per_repaint"] = double(allocs) / n;
    XDestroyImage(frame);
    clear_recorded();
    XDestroyWindow(d, window);
    XSync(d, False);
}

void BM_RepaintThemed(benchmark::State& state) { repaint_against_floor(state, "github-dark"); }
BENCHMARK(BM_RepaintThemed)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RepaintUnthemed(benchmark::State& state) { repaint_against_floor(state, nullptr); }
BENCHMARK(BM_RepaintUnthemed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole themed repaint whose shape images are not on the server yet, as
// the first frame sends them (the atlas emptied before each: every piece
// put into it, then copied), beside the same repaint with no atlas at all
// (every part put into the window, as before there was one), in the same
// loop. With the argument 1 the sprite cache is emptied before each as
// well, so that the shapes are rasterised again, as in the first frame.
void BM_RepaintThemedColdAtlas(benchmark::State& state) {
    const bool cold_sprites = state.range(0) != 0;
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = bench::build_main_window_for("github-dark", d);
    settle_repaints(d);
    double cold = 0, none = 0;
    auto timed_repaint = [&] {
        if (cold_sprites) clear_sprite_cache();
        XSync(d, False);  // what emptying the atlas sent is not counted
        const auto t0 = Clock::now();
        repaint_window();
        XSync(d, False);
        const double took = seconds(t0, Clock::now());
        bench::drain(d);
        return took;
    };
    for (auto _ : state) {
        set_atlas_budget(d, default_atlas_budget);
        cold += timed_repaint();
        set_atlas_budget(d, 0);
        none += timed_repaint();
    }
    set_atlas_budget(d, default_atlas_budget);
    const double n = double(state.iterations());
    state.counters["cold_atlas_us"] = cold / n * 1e6;
    state.counters["no_atlas_us"] = none / n * 1e6;
    state.counters["ratio"] = none > 0 ? cold / none : 0;
    XDestroyWindow(d, window);
    XSync(d, False);
}
BENCHMARK(BM_RepaintThemedColdAtlas)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The repaint after a timed sample, which sends only what falls in the
// areas the sample changed (the text lines, the graph, the rows that
// differ), against a whole repaint of the same state, in the same loop:
// wall time and the client's and the server's CPU of each. The samples
// are of the live file where it can be read (on a quiet machine a row or
// two of the list change from one to the next), else, or when asked, of
// the example tables (every row changes, some of their cells).
void sample_against_whole(benchmark::State& state, const char* theme, bool example = false) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = bench::build_main_window_for(theme, d);
    settle_repaints(d);
    bench::StdoutToNull quiet;
    const pid_t xpid = server().pid;
    double sample = 0, whole = 0, sample_cpu = 0, whole_cpu = 0, sample_server = 0,
           whole_server = 0;
    long sample_requests = 0, whole_requests = 0;
    const bool live = !example && bench::live_file_readable();
    int k = 0;
    SlabEntry table[6];
    for (auto _ : state) {
        next_sample(live, k, table);
        const double s0 = process_cpu_seconds(xpid), c0 = thread_cpu_seconds();
        unsigned long r0 = NextRequest(d);
        const auto t0 = Clock::now();
        repaint_changed();
        XSync(d, False);
        const auto t1 = Clock::now();
        sample_requests += long(NextRequest(d) - r0) - 1;  // less the sync
        sample_cpu += thread_cpu_seconds() - c0;
        sample_server += process_cpu_seconds(xpid) - s0;
        bench::drain(d);
        const double s2 = process_cpu_seconds(xpid), c2 = thread_cpu_seconds();
        r0 = NextRequest(d);
        const auto t2 = Clock::now();
        bench::repaint_whole();
        XSync(d, False);
        const auto t3 = Clock::now();
        whole_requests += long(NextRequest(d) - r0) - 1;
        whole_cpu += thread_cpu_seconds() - c2;
        whole_server += process_cpu_seconds(xpid) - s2;
        bench::drain(d);
        sample += seconds(t0, t1);
        whole += seconds(t2, t3);
    }
    const double n = double(state.iterations());
    state.counters["sample_us"] = sample / n * 1e6;
    state.counters["whole_us"] = whole / n * 1e6;
    state.counters["ratio"] = whole > 0 ? sample / whole : 0;
    state.counters["client_cpu_us"] = sample_cpu / n * 1e6;
    state.counters["whole_client_cpu_us"] = whole_cpu / n * 1e6;
    state.counters["server_cpu_us"] = sample_server / n * 1e6;
    state.counters["whole_server_cpu_us"] = whole_server / n * 1e6;
    state.counters["requests"] = double(sample_requests) / n;
    state.counters["whole_requests"] = double(whole_requests) / n;
    state.SetLabel(live ? "live /proc/slabinfo" : "example tables");
    XDestroyWindow(d, window);
    XSync(d, False);
}

void BM_SampleRepaintThemed(benchmark::State& state) { sample_against_whole(state, "github-dark"); }
BENCHMARK(BM_SampleRepaintThemed)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SampleRepaintUnthemed(benchmark::State& state) { sample_against_whole(state, nullptr); }
BENCHMARK(BM_SampleRepaintUnthemed)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SampleRepaintThemedExampleTables(benchmark::State& state) {
    sample_against_whole(state, "github-dark", true);
}
BENCHMARK(BM_SampleRepaintThemedExampleTables)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the drawing list itself costs a sample, sending nothing: the
// widgets' drawing recorded and compared with the list the window shows,
// the client's CPU of both, with the list's size (operations and the
// bytes its buffers hold, each list; a window keeps two).
void BM_RecordAndCompareThemed(benchmark::State& state) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    bench::build_main_window_for("github-dark", d);
    settle_repaints(d);
    bench::StdoutToNull quiet;
    const bool live = bench::live_file_readable();
    int k = 0;
    SlabEntry table[6];
    double record = 0, compare = 0;
    int boxes = 0;
    for (auto _ : state) {
        next_sample(live, k, table);
        const double c0 = thread_cpu_seconds();
        const Rect area = record_main_window();
        const double c1 = thread_cpu_seconds();
        Rect damage[16];
        RenderContext::Drawing& drawing = main_window.context.drawing;
        boxes += diff_draw_lists(drawing.shown, drawing.next, area, damage, 16);
        const double c2 = thread_cpu_seconds();
        record += c1 - c0;
        compare += c2 - c1;
        std::swap(drawing.shown, drawing.next);
    }
    const DrawList& list = main_window.context.drawing.shown;
    const double n = double(state.iterations());
    state.counters["record_cpu_us"] = record / n * 1e6;
    state.counters["compare_cpu_us"] = compare / n * 1e6;
    state.counters["boxes"] = boxes / n;
    state.counters["ops"] = double(list.ops.size());
    state.counters["op_bytes"] = double(sizeof(DrawOp));
    state.counters["list_bytes"] =
        double(list.ops.capacity() * sizeof(DrawOp) + list.bytes.capacity() +
               list.points.capacity() * sizeof(DrawPoint) +
               list.shapes.capacity() * sizeof(ShapeParams));
    state.SetLabel(live ? "live file" : "example tables");
}
BENCHMARK(BM_RecordAndCompareThemed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A screen as large as the largest window, so that no part of one lies
// off screen (a copy from there would be answered GraphicsExpose).
bench::XServer& large_server() {
    static bench::XServer s("7680x4320x24");
    return s;
}

// The themed repaint in a window of the given size; the layout draws its
// top-left 960x680 whatever the size, the rest is background.
void BM_RepaintThemedAtSize(benchmark::State& state) {
    Display* d = large_server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const int width = int(state.range(0)), height = int(state.range(1));
    const Window window = bench::build_main_window_for("github-dark", d, width, height);
    settle_repaints(d);
    double paint = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bench::repaint_whole();
        XSync(d, False);
        paint += seconds(t0, Clock::now());
        bench::drain(d);
    }
    state.counters["repaint_us"] = paint / double(state.iterations()) * 1e6;
    state.counters["pixels"] = double(width) * height;
    XDestroyWindow(d, window);
    XSync(d, False);
}
// Five runs each, reported by their median: the sizes cannot share one
// loop (the main window is one), so a busy machine would otherwise favour
// whichever ran at a quiet moment.
BENCHMARK(BM_RepaintThemedAtSize)
    ->Args({960, 680})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 400 pointer moves across the graph, queued by another client, then the
// time until the program has nothing left to do (its queue empty after a
// round trip).
void motion_burst(benchmark::State& state, bool coalesced) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = bench::build_main_window_for("github-dark", d);
    static Display* mover = nullptr;
    if (mover == nullptr) mover = XOpenDisplay(DisplayString(d));
    const Window root = DefaultRootWindow(mover);

    double idle = 0;
    long repaints = 0;
    for (auto _ : state) {
        for (int i = 0; i < 400; ++i) {
            const int x = 80 + (i * 850) / 400;
            XWarpPointer(mover, None, root, 0, 0, 0, 0, x, 150 + (i % 2) * 60);
        }
        XSync(mover, False);
        const auto t0 = Clock::now();
        for (;;) {
            XEvent e;
            if (!coalesced && XPending(d) > 0 && (XPeekEvent(d, &e), e.type == MotionNotify)) {
                take_event(d, e);
                motion(*main_window.graph, e.xmotion.x, e.xmotion.y);  // one repaint each
                repaint_window();
                ++repaints;
            } else if (const LoopTurn turn = loop_turn(d, 0); routed_event(turn)) {
                repaints += turn.turn == Turn::handled;
            } else {
                XSync(d, False);
                if (XPending(d) == 0) break;
            }
        }
        idle += seconds(t0, Clock::now());
    }
    const double n = double(state.iterations());
    state.counters["idle_ms"] = idle / n * 1e3;
    state.counters["repaints_per_burst"] = double(repaints) / n;
    XDestroyWindow(d, window);
    XSync(d, False);
}

void BM_MotionBurst400Themed(benchmark::State& state) { motion_burst(state, true); }
BENCHMARK(BM_MotionBurst400Themed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
void BM_MotionBurst400ThemedRepaintEach(benchmark::State& state) { motion_burst(state, false); }
BENCHMARK(BM_MotionBurst400ThemedRepaintEach)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Another client maps and unmaps a window over the themed graph 100 times,
// then the time until the program is idle: the Expose events are served
// from the retained frame without a round trip, a queued run of them by
// one copy, and none repaints.
void BM_ExposeStorm100Themed(benchmark::State& state) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = bench::build_main_window_for("github-dark", d);
    static Display* other = nullptr;
    if (other == nullptr) other = XOpenDisplay(DisplayString(d));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window cover =
        XCreateWindow(other, DefaultRootWindow(other), 200, 150, 300, 200, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    double idle = 0;
    long repaints = 0, exposes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            XMapWindow(other, cover);
            XUnmapWindow(other, cover);
        }
        XSync(other, False);
        const auto t0 = Clock::now();
        for (;;) {
            if (const LoopTurn turn = loop_turn(d, 0); routed_event(turn)) {
                exposes += turn.event.type == Expose;
                repaints += turn.turn == Turn::handled;
            } else {
                XSync(d, False);
                if (XPending(d) == 0) break;
            }
        }
        idle += seconds(t0, Clock::now());
    }
    const double n = double(state.iterations());
    state.counters["idle_ms"] = idle / n * 1e3;
    state.counters["exposes_dispatched"] = double(exposes) / n;
    state.counters["repaints_per_storm"] = double(repaints) / n;
    XDestroyWindow(other, cover);
    XSync(other, False);
    XDestroyWindow(d, window);
    XSync(d, False);
}
BENCHMARK(BM_ExposeStorm100Themed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
