// SPDX-License-Identifier: MIT
// write_png against one fwrite of the same number of bytes (the floor)
// and against PIL saving the same image uncompressed; grab_window_rgb
// against a bare XGetImage of the same 960x680 window on a private Xvfb.
// A summary with the ratios is printed after the runs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/png.h"
#include "framework/screenshot.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int width, height;
};
// Benchmarks receive an index into this array as their range argument, while print_summary walks
// the whole array, so a further size also needs the DenseRange(0, 1) registrations widened.
constexpr Size sizes[] = {{960, 680}, {7680, 4320}};

// Keys are spelled out both where a benchmark stores its mean and in print_summary, and the two
// must match exactly. Reading an absent key yields 0, which the summary takes as not measured. A
// repeated run of a benchmark overwrites its earlier mean.
std::map<std::string, double> mean_seconds;  // per benchmark, for the summary

// Output goes to memory (tmpfs) by default so that the encoder, not the
// disk, is measured; RAVEL_BENCH_DIR picks another place.
std::string out_path() {
    const char* dir = std::getenv("RAVEL_BENCH_DIR");
    // The process id keeps concurrent runs apart. Within one process all sizes and writers share
    // this one path, so each removes the file when it is done.
    return std::string(dir != nullptr ? dir : "/dev/shm") + "/ravel_bench_png_" +
           std::to_string(getpid()) + ".png";
}

const std::vector<std::uint8_t>& pixels_for(Size s) {
    static std::map<long, std::vector<std::uint8_t>> cache;
    // The key packs both dimensions into one number, 960x680 becoming 96000680, and stays unique
    // while heights are below 100000. Later insertions leave the returned reference valid, as
    // std::map does not move its elements.
    auto& p = cache[static_cast<long>(s.width) * 100000 + s.height];
    if (p.empty()) {
        p.resize(static_cast<std::size_t>(s.width) * s.height * 3);
        // The fixed seed gives every run the same noise.
        std::mt19937 rng(42);
        for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    }
    return p;
}

// Computes the length of an uncompressed PNG. Each row has a filter byte before its RGB bytes,
// stored deflate blocks hold at most 65535 bytes and cost 5 each, the zlib wrapper takes 6, and
// the signature with IHDR, one IDAT and IEND takes 57. For 960x680, data is 680 * 2881 = 1959080,
// which needs 30 blocks, so the result is 1959080 + 150 + 6 + 57 = 1959293.
std::size_t png_file_size(Size s) {
    const std::size_t data =
        static_cast<std::size_t>(s.height) * (1 + 3 * static_cast<std::size_t>(s.width));
    return data + 5 * ((data + 65534) / 65535) + 6 + 57;
}

std::string label(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Times each iteration itself so the summary can compare runs.
template <typename Body>
void timed(benchmark::State& state, const std::string& name, std::size_t bytes, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Only the time around body() is reported, which takes effect because the registrations
        // ask for UseManualTime.
        state.SetIterationTime(seconds);
        total += seconds;
    }
    mean_seconds[name] = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WritePng(benchmark::State& state) {
    const Size s = sizes[state.range(0)];
    // The pixels are made before the timed loop, so generating the noise is not counted.
    const auto& pixels = pixels_for(s);
    const std::string path = out_path();
    timed(state, "write_png " + label(s), png_file_size(s), [&] {
        std::string error;
        if (!write_png(path, s.width, s.height, pixels.data(), error))
            state.SkipWithError(error.c_str());
    });
    unlink(path.c_str());
}

void BM_FwriteFloor(benchmark::State& state) {
    const Size s = sizes[state.range(0)];
    const std::vector<std::uint8_t> bytes(png_file_size(s), 0x5A);
    const std::string path = out_path();
    // Opening and closing the file are timed too, since write_png is also given a path and not an
    // open file.
    timed(state, "fwrite " + label(s), bytes.size(), [&] {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });
    unlink(path.c_str());
}

// PIL's own timing of Image.save(compress_level=0), best of a few runs,
// taken once per size; the benchmark reports it as its iteration time.
double pil_save_seconds(Size s) {
    // The clock runs inside Python, so interpreter start-up, the PIL import and making the random
    // image are left out. Above 10**7 pixels it takes the best of 3 saves, else of 20: 7680x4320
    // has 33177600 pixels and gets 3, 960x680 has 652800 and gets 20.
    const std::string script =
        "import os, time\n"
        "from PIL import Image\n"
        "w, h = " +
        std::to_string(s.width) + ", " + std::to_string(s.height) +
        "\n"
        "img = Image.frombytes('RGB', (w, h), os.urandom(w * h * 3))\n"
        "best = 1e9\n"
        "for _ in range(3 if w * h > 10**7 else 20):\n"
        "    t = time.perf_counter()\n"
        "    img.save('" +
        out_path() +
        "', compress_level=0)\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "os.unlink('" +
        out_path() +
        "')\n"
        "print(best)\n";
    // The script travels in an environment variable because the shell does not parse the expanded
    // text again, so its quotes and newlines reach Python unchanged.
    const std::string command = "/usr/bin/python3 -c \"$RAVEL_PIL_SCRIPT\"";
    setenv("RAVEL_PIL_SCRIPT", script.c_str(), 1);
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    double seconds = -1;
    // If Python or the import fails, no number arrives on standard output and the result stays -1,
    // which BM_PilSave turns into a skip.
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

void BM_PilSave(benchmark::State& state) {
    const Size s = sizes[state.range(0)];
    const double seconds = pil_save_seconds(s);
    if (seconds <= 0) {
        state.SkipWithError("/usr/bin/python3 with PIL did not run");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
    mean_seconds["PIL " + label(s)] = seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png_file_size(s)));
}

// A private X server and one mapped, drawn 960x680 window.
struct XFixture {
    bench::XServer* server = nullptr;
    Display* display = nullptr;
    Window window = 0;

    // Returns false when there is no display. The server object is still allocated then, so stop()
    // must be called in either case.
    bool start() {
        server = new bench::XServer();
        display = server->display;
        if (display == nullptr) return false;
        window = bench::map_filled_window(display, 0, 0, 960, 680, 0x336699);
        GC gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, 0xFFCC00);
        XFillRectangle(display, window, gc, 100, 100, 400, 300);
        // Waits until the server has carried out the drawing, so the first timed capture does not
        // pay for it.
        XSync(display, False);
        return true;
    }
    void stop() {
        delete server;
        server = nullptr;
        display = nullptr;
    }
};

// Global because benchmark functions receive only their State. main() fills it before registering
// the two benchmarks that use it.
XFixture x_fixture;

void BM_BareXGetImage(benchmark::State& state) {
    // Both capture benchmarks count four bytes per pixel, 2611200 in all, so their reported
    // throughputs compare directly.
    timed(state, "bare XGetImage", 960 * 680 * 4, [&] {
        XImage* image =
            XGetImage(x_fixture.display, x_fixture.window, 0, 0, 960, 680, AllPlanes, ZPixmap);
        if (image != nullptr) XDestroyImage(image);
    });
}

void BM_GrabWindowRgb(benchmark::State& state) {
    // Declared outside the timed body so that its storage can be reused from one iteration to the
    // next.
    std::vector<std::uint8_t> rgb;
    timed(state, "grab_window_rgb", 960 * 680 * 4, [&] {
        // Starts as true, so an iteration passes only if the call succeeds and also clears the
        // flag.
        bool black = true;
        if (!grab_window_rgb(x_fixture.display, x_fixture.window, 960, 680, rgb, black) || black) {
            state.SkipWithError("capture failed");
        }
    });
}

void print_summary() {
    std::printf("\nsummary:\n");
    for (const Size s : sizes) {
        const std::string l = label(s);
        const double ours = mean_seconds["write_png " + l];
        const double floor = mean_seconds["fwrite " + l];
        const double pil = mean_seconds["PIL " + l];
        // A size whose write_png benchmark did not run, because of a filter for example, gets no
        // line. With 0.5 ms for write_png, 0.4 ms for fwrite and 2 ms for PIL, the line would read
        // 1.25x the floor and 4.0x faster than PIL.
        if (ours <= 0) continue;
        std::printf("  write_png %s: %.3f ms, %.2f GB/s, %.2fx the fwrite floor", l.c_str(),
                    ours * 1e3, static_cast<double>(png_file_size(s)) / ours / 1e9,
                    floor > 0 ? ours / floor : 0.0);
        if (pil > 0) std::printf(", %.1fx faster than PIL (%.3f ms)", pil / ours, pil * 1e3);
        std::printf("\n");
    }
    const double bare = mean_seconds["bare XGetImage"];
    const double grab = mean_seconds["grab_window_rgb"];
    if (bare > 0 && grab > 0) {
        std::printf("  capture 960x680: %.3f ms vs bare XGetImage %.3f ms = %.2fx\n", grab * 1e3,
                    bare * 1e3, grab / bare);
    }
}

}  // namespace

BENCHMARK(BM_WritePng)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteFloor)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
// A single iteration suffices, as pil_save_seconds already repeats the save. Letting the library
// search for an iteration count could start Python again for each attempt.
BENCHMARK(BM_PilSave)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The capture benchmarks are registered at run time, so without an X server they are absent
    // from the report and the other benchmarks still run.
    if (x_fixture.start()) {
        benchmark::RegisterBenchmark("BM_BareXGetImage", BM_BareXGetImage)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_GrabWindowRgb", BM_GrabWindowRgb)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    } else {
        std::fprintf(stderr, "bench_png: no Xvfb, capture benchmarks skipped\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    benchmark::Shutdown();
    x_fixture.stop();
    return 0;
}
