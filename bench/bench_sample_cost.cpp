// SPDX-License-Identifier: MIT
// What one timed sample costs, part by part: the themed main window takes
// timed samples of the live /proc/slabinfo with a pause between them (so
// that, as when watching, each finds the program and the X server cold),
// and beside each, a bare read of the file as bench/bare_reader makes it.
// The program's parts are timed on its own CPU clock; the X server's CPU
// is read from its schedstat around the repaint and a round trip.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/slabinfo.h"
#include "app/watch.h"
#include "bench_main_window.h"
#include "bench_support.h"

namespace {

double thread_cpu_us() { return bench::thread_cpu_seconds() * 1e6; }
double process_cpu_us(pid_t pid) { return bench::process_cpu_seconds(pid) * 1e6; }

void bare_read() {
    static char buffer[1 << 16];
    const int fd = open("/proc/slabinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
}

void pause_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

void BM_TimedSampleParts(benchmark::State& state) {
    static bench::XServer server;
    Display* d = server.display;
    if (d == nullptr) return state.SkipWithError("Xvfb did not start");
    if (!bench::live_file_readable()) return state.SkipWithError("/proc/slabinfo cannot be read");
    const long pause = state.range(0);
    const int samples = int(state.range(1));
    const int warm_up = 130;

    bench::build_main_window_for("nord", d);
    bench::StdoutToNull quiet;
    double bare = 0, read = 0, process = 0, view = 0, repaint = 0, server_us = 0, server_idle = 0;
    double requests = 0;
    for (auto _ : state) {
        refresh_watch();
        XSync(d, False);
        bench::drain(d);
        // The graph full, as after four minutes of watching.
        for (int i = 0; i < warm_up; ++i) {
            take_timed_sample();
            XSync(d, False);
            bench::drain(d);
        }
        for (int i = 0; i < samples; ++i) {
            pause_ms(pause);
            double t = thread_cpu_us();
            bare_read();
            const double t1 = thread_cpu_us();
            bare += t1 - t;
            pause_ms(pause);
            // What the server spends on one round trip of nothing.
            double s = process_cpu_us(server.pid);
            XSync(d, False);
            server_idle += process_cpu_us(server.pid) - s;
            pause_ms(pause);
            t = thread_cpu_us();
            SlabEntry* table = nullptr;
            const int count = read_slabinfo(&table);
            const double t2 = thread_cpu_us();
            read += t2 - t;
            if (count >= 0) {
                std::fputs("---\n", stdout);
                std::fflush(stdout);
                process_sample(table, count);
                free_slab_table(table);
            }
            const double t3 = thread_cpu_us();
            process += t3 - t2;
            update_view();
            const double t4 = thread_cpu_us();
            view += t4 - t3;
            s = process_cpu_us(server.pid);
            const unsigned long first_request = NextRequest(d);
            repaint_changed();
            requests += double(NextRequest(d) - first_request);
            const double t5 = thread_cpu_us();
            repaint += t5 - t4;
            XSync(d, False);
            server_us += process_cpu_us(server.pid) - s;
            bench::drain(d);
        }
    }
    const double n = double(samples) * double(state.iterations());
    state.counters["bare_read_us"] = bare / n;
    state.counters["read_us"] = read / n;
    state.counters["report_us"] = process / n;
    state.counters["view_us"] = view / n;
    state.counters["repaint_us"] = repaint / n;
    state.counters["server_us"] = server_us / n;
    state.counters["server_round_trip_us"] = server_idle / n;
    state.counters["requests"] = requests / n;
}
BENCHMARK(BM_TimedSampleParts)
    ->Args({std::getenv("SAMPLE_PAUSE_MS") ? std::atol(std::getenv("SAMPLE_PAUSE_MS")) : 300,
            std::getenv("SAMPLES") ? std::atol(std::getenv("SAMPLES")) : 40})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
