// Cost of the shaded panel: rasterising its sprite once, repainting it
// from the cache (read back, blend, put) against the bare read-back and
// put of the same area, and the blend loop alone.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "toolkit/render/shapes.h"

namespace {
std::atomic<long> allocations{0};
}
__attribute__((noinline)) void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A private Xvfb and one mapped 960x680 window, as the program opens it.
struct Server {
    pid_t pid = -1;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;

    Server() {
        // Image buffers (~900 KB each way) come from the heap, not from a
        // fresh mapping per request. Otherwise glibc's adaptive mmap
        // threshold makes both sides pay page faults or not depending on
        // which benchmark ran first, and the faults swamp what is measured.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return;
        display = XOpenDisplay((":" + number).c_str());
        if (display == nullptr) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 960, 680, 0, 0, 0x0D1117);
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XEvent e;
        do XWindowEvent(display, window, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, 0x0D1117);
        XFillRectangle(display, window, gc, 0, 0, 960, 680);
        XSync(display, False);
    }
    ~Server() {
        if (display != nullptr) XCloseDisplay(display);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Server& server() {
    static Server s;
    return s;
}

void use_dark_theme_metrics() {
    style_metrics = default_style_metrics;
    style_metrics.rounded_style = true;
    style_metrics.shadow_alpha = 0.45;
    style_metrics.backdrop_rgb = Rgb{13, 17, 23};
}

constexpr Rgb top{40, 46, 55};
constexpr Rgb bottom{21, 26, 32};
constexpr Rgb border{48, 54, 61};

// The 920x190 graph panel at (20, 20): a 968x238 sprite, clipped to
// 960x234 at (0, 0) by the window's top-left corner.
ShapeParams panel_params() {
    ShapeParams p;
    p.width = 920;
    p.height = 190;
    p.radius = 18;
    p.border_width = 1;
    p.shadow_offset = 6;
    p.shadow_blur = 16;
    p.shadow_opacity = 0.45;
    p.top_color = top;
    p.bottom_color = bottom;
    p.border_color = border;
    p.backdrop = Rgb{13, 17, 23};
    return p;
}

void BM_RasterizePanelSprite(benchmark::State& state) {
    const ShapeParams p = panel_params();
    for (auto _ : state) {
        RoundedSprite s = rasterize_sprite(p);
        benchmark::DoNotOptimize(s.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 968 * 238);
}
BENCHMARK(BM_RasterizePanelSprite)->Unit(benchmark::kMillisecond);

// One cached panel: read back, blend, put. With `first_in_frame` the
// panel is the frame's first shape and pays for learning the window size
// (one round trip); later shapes of the same frame reuse it.
void cached_panel_repaint(benchmark::State& state, bool first_in_frame) {
    Server& x = server();
    if (x.display == nullptr) return state.SkipWithError("Xvfb did not start");
    use_dark_theme_metrics();
    auto paint = [&] {
        return paint_rounded_sprite(x.display, x.window, x.gc, 20, 20, 940, 210, 18, top, bottom, border, 1.0);
    };
    if (!paint()) return state.SkipWithError("sprite not drawn");
    XSync(x.display, False);
    const long before = allocations.load();
    for (auto _ : state) {
        if (first_in_frame) forget_drawable_size();
        paint();
        XSync(x.display, False);
    }
    state.counters["allocs_per_repaint"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * 960 * 234);
}
void BM_CachedPanelRepaint(benchmark::State& state) { cached_panel_repaint(state, true); }
BENCHMARK(BM_CachedPanelRepaint)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_CachedPanelRepaintSizeKnown(benchmark::State& state) { cached_panel_repaint(state, false); }
BENCHMARK(BM_CachedPanelRepaintSizeKnown)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareGetImagePutImage(benchmark::State& state) {
    Server& x = server();
    if (x.display == nullptr) return state.SkipWithError("Xvfb did not start");
    for (auto _ : state) {
        XImage* image = XGetImage(x.display, x.window, 0, 0, 960, 234, AllPlanes, ZPixmap);
        XPutImage(x.display, x.window, x.gc, image, 0, 0, 0, 0, 960, 234);
        XDestroyImage(image);
        XSync(x.display, False);
    }
    state.SetItemsProcessed(state.iterations() * 960 * 234);
}
BENCHMARK(BM_BareGetImagePutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BlendRows(benchmark::State& state) {
    const RoundedSprite s = rasterize_sprite(panel_params());
    std::vector<std::uint32_t> dst(s.pixels.size(), 0x0D1117), out(s.pixels.size());
    for (auto _ : state) {
        for (int row = 0; row < s.height; ++row) {
            const std::size_t at = std::size_t(row) * std::size_t(s.width);
            blend_sprite_row(s.pixels.data() + at, dst.data() + at, out.data() + at, s.width);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(s.pixels.size()));
}
BENCHMARK(BM_BlendRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
