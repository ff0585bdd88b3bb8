// One full repaint of the main window (fourteen widgets, the example
// data shown), themed and unthemed, beside its floor measured in the same
// loop: the same read-backs and puts of window pixels that the repaint's
// shaded shapes make, with no drawing work. And how long the program
// takes to be idle again after a burst of 400 pointer moves across the
// themed graph, with the motion coalescing and, for comparison, with a
// repaint after every motion; and after a storm of Expose events.
//
// The read-backs and puts are learned by recording one repaint: the
// shapes' XGetImage and XPutImage calls are wrapped at link time.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/main_window.h"
#include "app/watch.h"
#include "bench_support.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"

// ---- recording the repaint's pixel traffic

namespace {

struct PixelOp {
    bool get;  // XGetImage, else XPutImage
    int x, y;
    unsigned width, height;
};
bool recording = false;
std::vector<PixelOp> recorded;

}  // namespace

extern "C" {
XImage* __real_XGetImage(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
int __real_XPutImage(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);

XImage* __wrap_XGetImage(Display* d, Drawable w, int x, int y, unsigned width, unsigned height,
                         unsigned long planes, int format) {
    if (recording) recorded.push_back({true, x, y, width, height});
    return __real_XGetImage(d, w, x, y, width, height, planes, format);
}

int __wrap_XPutImage(Display* d, Drawable w, GC gc, XImage* image, int sx, int sy, int x, int y,
                     unsigned width, unsigned height) {
    if (recording) recorded.push_back({false, x, y, width, height});
    return __real_XPutImage(d, w, gc, image, sx, sy, x, y, width, height);
}
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bench::XServer& server() {
    static bench::XServer s;
    return s;
}

// Standard output carries the benchmark's report; the example data's
// tables go to /dev/null.
void quietly(void (*action)()) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    action();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
}

// Answers to the snapshot copies and the like, as the event loop takes them.
void drain(Display* d) {
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (dispatch_event(e)) repaint_window();
    }
}

// The main window as the program builds it, with or without a theme,
// showing the example data, its frame retained.
Window build(const char* theme_name) {
    Display* d = server().display;
    const Theme* theme = theme_name ? find_theme(theme_name) : nullptr;
    app_options.theme = theme;
    current_theme = theme;
    style_metrics = default_style_metrics;
    apply_theme_style(theme);

    MainWindow& w = main_window;
    w.title_label.reset(), w.status_label.reset(), w.top_cache_label.reset(), w.graph.reset();
    w.cache_list.reset(), w.top_caption.reset(), w.top_entry.reset(), w.min_kb_caption.reset();
    w.min_kb_entry.reset(), w.refresh_button.reset(), w.stop_button.reset();
    w.example_button.reset(), w.selftest_button.reset(), w.summary_label.reset();
    w.context.styles.clear();
    reset_retained_frame_for_testing();

    const Rgb bg = theme ? to_rgb(theme->colors[slot_background]) : Rgb{255, 255, 255};
    const unsigned long pixel = (unsigned long)(bg.red << 16 | bg.green << 8 | bg.blue);
    const Window window = bench::map_filled_window(d, 0, 0, 960, 680, pixel);
    XSetWindowBackground(d, window, pixel);
    XSelectInput(d, window, KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                ExposureMask | StructureNotifyMask);
    build_main_window(d, window, DefaultScreen(d), XInternAtom(d, "WM_DELETE_WINDOW", False));
    serve_expose(d, window, 0, 0, 960, 680);  // as the first Expose does
    quietly(show_example_data);
    for (int i = 0; i < 3; ++i) {
        repaint_window();
        XSync(d, False);
        drain(d);
    }
    return window;
}

// Replays the recorded read-backs and puts: the floor of a repaint.
void replay_floor(Display* d, Window window, GC gc) {
    XImage* last = nullptr;
    for (const PixelOp& op : recorded) {
        if (op.get) {
            if (last) XDestroyImage(last);
            last = __real_XGetImage(d, window, op.x, op.y, op.width, op.height, AllPlanes, ZPixmap);
        } else if (last && unsigned(last->width) == op.width && unsigned(last->height) == op.height) {
            __real_XPutImage(d, window, gc, last, 0, 0, op.x, op.y, op.width, op.height);
        }
    }
    if (last) XDestroyImage(last);
    XSync(d, False);
}

void repaint_against_floor(benchmark::State& state, const char* theme) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    const Window window = build(theme);
    GC gc = DefaultGC(d, DefaultScreen(d));

    recorded.clear();
    recording = true;
    repaint_window();
    XSync(d, False);
    recording = false;
    drain(d);

    double paint = 0, floor = 0, copy = 0;
    long allocs = 0;
    for (auto _ : state) {
        const long before = bench::allocations();
        const auto t0 = Clock::now();
        repaint_window();
        XSync(d, False);
        const auto t1 = Clock::now();
        allocs += bench::allocations() - before;
        drain(d);
        const auto t2 = Clock::now();
        replay_floor(d, window, gc);
        const auto t3 = Clock::now();
        // The frame copy every retained repaint ends with, alone.
        if (retained_frame().pixmap != 0) {
            XCopyArea(d, window, retained_frame().pixmap, gc, 0, 0, 960, 680, 0, 0);
            XSync(d, False);
        }
        const auto t4 = Clock::now();
        drain(d);
        paint += seconds(t0, t1);
        floor += seconds(t2, t3);
        copy += seconds(t3, t4);
    }
    const double n = double(state.iterations());
    state.counters["repaint_us"] = paint / n * 1e6;
    state.counters["floor_us"] = floor / n * 1e6;
    state.counters["ratio"] = floor > 0 ? paint / floor : 0;
    // The floor with the frame copy, which is pixel traffic too.
    state.counters["copy_us"] = copy / n * 1e6;
    state.counters["ratio_with_copy"] = floor + copy > 0 ? paint / (floor + copy) : 0;
    state.counters["reads"] = double(std::count_if(recorded.begin(), recorded.end(), [](auto& o) { return o.get; }));
    state.counters["allocs_per_repaint"] = double(allocs) / n;
    XDestroyWindow(d, window);
    XSync(d, False);
}

void BM_RepaintThemed(benchmark::State& state) { repaint_against_floor(state, "github-dark"); }
BENCHMARK(BM_RepaintThemed)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RepaintUnthemed(benchmark::State& state) { repaint_against_floor(state, nullptr); }
BENCHMARK(BM_RepaintUnthemed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 400 pointer moves across the graph, queued by another client, then the
// time until the program has nothing left to do (its queue empty after a
// round trip).
void motion_burst(benchmark::State& state, bool coalesced) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = build("github-dark");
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
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                bool handled;
                if (!coalesced && e.type == MotionNotify) {
                    motion(*main_window.graph, e.xmotion.x, e.xmotion.y);  // one repaint each
                    handled = true;
                } else {
                    handled = dispatch_event(e);
                }
                if (handled) {
                    repaint_window();
                    ++repaints;
                }
            }
            XSync(d, False);
            if (XPending(d) == 0) break;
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
BENCHMARK(BM_MotionBurst400ThemedRepaintEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Another client maps and unmaps a window over the themed graph 100 times,
// then the time until the program is idle: the Expose events are served
// from the retained frame without a round trip, a queued run of them by
// one copy, and none repaints.
void BM_ExposeStorm100Themed(benchmark::State& state) {
    Display* d = server().display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    const Window window = build("github-dark");
    static Display* other = nullptr;
    if (other == nullptr) other = XOpenDisplay(DisplayString(d));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(other, DefaultRootWindow(other), 200, 150, 300, 200, 0,
                                       CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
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
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                exposes += e.type == Expose;
                if (dispatch_event(e)) {
                    repaint_window();
                    ++repaints;
                }
            }
            XSync(d, False);
            if (XPending(d) == 0) break;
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
