// SPDX-License-Identifier: MIT
// The themed window over a slow link: a relay of our own (latency_relay.h)
// puts 25 ms each way between the program and Xvfb, as an SSH-forwarded
// display would. Another client, connected straight to the server, moves
// the pointer over the graph; timed is how long until the program's hover
// repaint has been done by the server, as the program sees it: the motion
// reaches it (25 ms), it repaints (each read-back a round trip of 50 ms),
// and a round trip after the repaint comes back (50 ms). Beside it, the
// floor on the same link: the motion arriving and that one round trip,
// with no repaint at all (75 ms), which is what a repaint that waits on no
// reply costs.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "bench_main_window.h"
#include "bench_support.h"
#include "latency_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::milliseconds;

// Runs the event loop's turns until one has taken a MotionNotify: what
// came before it, and the motion itself, routed and repainted as the
// program would.
void turn_until_motion(Display* d) {
    while (loop_turn(d, 5).event.type != MotionNotify) {
    }
}

void hover_over_slow_link(benchmark::State& state, bool repaint) {
    static bench::XServer server;
    if (server.display == nullptr) return state.SkipWithError("Xvfb did not start");
    static bench::LatencyRelay relay(DisplayString(server.display), std::chrono::milliseconds(25));
    if (!relay.ok()) return state.SkipWithError("the relay found no free display");
    static Display* d = XOpenDisplay(relay.display().c_str());
    if (d == nullptr) return state.SkipWithError("no connection through the relay");
    Display* mover = server.display;

    const Window window = bench::build_main_window_for("github-dark", d);
    XSync(d, False);
    bench::drain(d);
    const Window root = DefaultRootWindow(mover);
    XWarpPointer(mover, None, root, 0, 0, 0, 0, 300, 180);
    XSync(mover, False);
    turn_until_motion(d);
    bench::drain(d);

    double settle = 0;
    int step = 0;
    for (auto _ : state) {
        const int x = 300 + (++step % 2) * 200;  // over the plot, where the hover line moves
        XWarpPointer(mover, None, root, 0, 0, 0, 0, x, 180);
        XSync(mover, False);
        const auto t0 = Clock::now();
        if (repaint) {
            turn_until_motion(d);
        } else {
            XEvent motion;  // taken, not routed: the rest waits for the drain below
            XMaskEvent(d, PointerMotionMask, &motion);
        }
        XSync(d, False);
        settle += milliseconds(t0, Clock::now());
        bench::drain(d);  // the snapshot's answer, which came with the sync
    }
    state.counters["settle_ms"] = settle / double(state.iterations());
    XDestroyWindow(d, window);
    XSync(d, False);
}

void BM_RemoteHoverRepaintThemed(benchmark::State& state) { hover_over_slow_link(state, true); }
BENCHMARK(BM_RemoteHoverRepaintThemed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The floor on the same link: the motion and one round trip, no repaint.
void BM_RemoteHoverFloor(benchmark::State& state) { hover_over_slow_link(state, false); }
BENCHMARK(BM_RemoteHoverFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
