// Cost of text measurement, pixel lookup and text fitting on a real X
// connection. Every benchmark reports heap allocations and Xlib calls per
// iteration: a cache hit must show 0 of both.
//
// A private Xvfb is started for the run (found with -displayfd), so the
// benchmark needs no DISPLAY of its own.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "toolkit/render/context.h"
#include "toolkit/render/text.h"

// ------------------------------------------------ allocation counting

namespace {
std::atomic<long> allocation_count{0};
}

// Kept out of line, so the compiler does not pair an inlined malloc() and
// free() with the operators at a call site and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// ------------------------------------------------ private X server

struct Server {
    pid_t pid = -1;
    Display* display = nullptr;
};

Server start_server() {
    Server server;
    int fds[2];
    if (pipe(fds) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        close(fds[0]);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) server.display = XOpenDisplay((":" + number).c_str());
    return server;
}

void stop_server(Server& server) {
    if (server.display) XCloseDisplay(server.display);
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
}

Display* bench_display = nullptr;

long xlib_calls() {
    const TextCacheCounters& c = text_cache_counters();
    return c.font_loads + c.width_measures + c.color_allocs;
}

// Runs the loop body and reports allocations and Xlib calls per iteration.
template <class Body>
void measured(benchmark::State& state, Body body) {
    const long allocations = allocation_count.load();
    const long calls = xlib_calls();
    const unsigned long requests = NextRequest(bench_display);
    for (auto _ : state) body();
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/iter"] = static_cast<double>(allocation_count.load() - allocations) / n;
    state.counters["xlib/iter"] = static_cast<double>(xlib_calls() - calls) / n;
    state.counters["requests/iter"] =
        static_cast<double>(NextRequest(bench_display) - requests) / n;
}

XFontStruct* bench_font() {
    return load_font_cached(bench_display, "-misc-fixed-medium-r-normal--13-*");
}

void set_caching(bool on) {
    if (on) {
        unsetenv("BRAMBLE_NO_CACHE");
    } else {
        setenv("BRAMBLE_NO_CACHE", "1", 1);
    }
    reset_text_caches_for_testing();
}

// ------------------------------------------------ benchmarks

void BM_TextWidthHit(benchmark::State& state) {
    set_caching(true);
    XFontStruct* font = bench_font();
    const std::string text = "kmalloc-rcl-512 cache objects";
    text_width(font, text);
    measured(state, [&] { benchmark::DoNotOptimize(text_width(font, text)); });
}
BENCHMARK(BM_TextWidthHit);

// A fresh string each time: lookup, XTextWidth, insertion, and a full
// clear every 8193 entries.
void BM_TextWidthMiss(benchmark::State& state) {
    set_caching(true);
    XFontStruct* font = bench_font();
    char text[32];
    unsigned long serial = 0;
    measured(state, [&] {
        const int length = std::snprintf(text, sizeof text, "row %lu", serial++);
        benchmark::DoNotOptimize(text_width(font, std::string_view(text, length)));
    });
}
BENCHMARK(BM_TextWidthMiss);

void BM_TextWidthUncached(benchmark::State& state) {
    set_caching(false);
    XFontStruct* font = bench_font();
    const std::string text = "kmalloc-rcl-512 cache objects";
    measured(state, [&] { benchmark::DoNotOptimize(text_width(font, text)); });
    set_caching(true);
}
BENCHMARK(BM_TextWidthUncached);

void BM_AllocPixelHit(benchmark::State& state) {
    set_caching(true);
    const int screen = DefaultScreen(bench_display);
    alloc_pixel(bench_display, screen, 45, 45, 48);
    measured(state, [&] {
        benchmark::DoNotOptimize(alloc_pixel(bench_display, screen, 45, 45, 48));
    });
}
BENCHMARK(BM_AllocPixelHit);

// Steady state of a list cell: a 200-byte name cut to 200 px on every
// repaint. Every candidate is a cache hit; the one allocation left is the
// returned string.
void BM_FitTextLongHit(benchmark::State& state) {
    set_caching(true);
    RenderContext context;
    context.display = bench_display;
    context.screen = DefaultScreen(bench_display);
    load_style(context, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
               1, "-misc-fixed-medium-r-normal--13-*");
    const Style style = find_style(context, "default");
    std::string text;
    for (int i = 0; i < 20; ++i) text += "ext4_inode";
    fit_text(style, text, 200);
    measured(state, [&] { benchmark::DoNotOptimize(fit_text(style, text, 200)); });
}
BENCHMARK(BM_FitTextLongHit);

// The first fit of that string: one measurement per removed byte.
void BM_FitTextLongCold(benchmark::State& state) {
    set_caching(true);
    RenderContext context;
    context.display = bench_display;
    context.screen = DefaultScreen(bench_display);
    load_style(context, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
               1, "-misc-fixed-medium-r-normal--13-*");
    const Style style = find_style(context, "default");
    std::string text;
    for (int i = 0; i < 20; ++i) text += "ext4_inode";
    measured(state, [&] {
        state.PauseTiming();
        reset_text_caches_for_testing();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fit_text(style, text, 200));
    });
}
BENCHMARK(BM_FitTextLongCold);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Server server = start_server();
    if (!server.display) {
        std::fprintf(stderr, "bench_text: could not start Xvfb\n");
        stop_server(server);
        return 1;
    }
    bench_display = server.display;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reset_text_caches_for_testing();
    stop_server(server);
    return 0;
}
