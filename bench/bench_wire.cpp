// SPDX-License-Identifier: MIT
// What the program sends over its X connection: the real ravelmon, run
// with its display behind a relay of our own (latency_relay.h) that counts
// the bytes each way, on a private Xvfb. Another client, connected
// straight to the server, moves the pointer and types through XTEST and
// waits for the program by round trips (the _RAVELMON_SYNC message, which
// the program answers once it has handled and drawn everything before
// it). The bytes of one thing are those the relay carried between the
// answers of the syncs before and after it, less what a sync alone costs.
//
// Measured, themed (--theme nord) and unthemed: a whole repaint (an
// Expose in --render-mode immediate), one pointer move over the graph,
// one digit typed into "Top:", one pointer move over the list, a timed
// sample in the steady state, and the first timed sample after that
// digit. And over a link of 20 Mbit/s with 25 ms each way, a sweep of 10
// pointer moves over the graph in 0.2 s: how long after the last move a
// round trip that follows it comes back, that is, until the server has
// everything the moves made the program send. And the CPU that pointer
// motion at 50 Hz over the themed graph costs the program and its server.
//
// The program reads a generated /proc/slabinfo of 120 caches, mounted over
// the real one in a private mount namespace (as the tests' harness does;
// it needs root), in which a few caches grow between samples as on a busy
// machine; without root the live file, when it can be read.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "latency_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;
using bench::milliseconds;

// ---- the slabinfo the program reads

constexpr int fixture_caches = 120;

// Sample `k` of the generated file: caches largest first by a factor of
// about 1.12 each, so that growing a few between samples by a fraction of
// a percent changes their figures and the total, not their ranks. Three
// of the fifteen rows "Top:" shows and three below it grow each sample.
std::string fixture_text(int k) {
    std::string text =
        "slabinfo - version: 2.1\n"
        "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab> : "
        "tunables <limit> <batchcount> <sharedfactor> : slabdata <active_slabs> <num_slabs> "
        "<sharedavail>\n";
    for (int i = 0; i < fixture_caches; ++i) {
        const unsigned size = 64u << (i % 5);
        double bytes = 256e6 / std::pow(1.12, i);
        if (i == 2 || i == 6 || i == 11 || i == 20 || i == 33 || i == 47) bytes *= 1 + 0.003 * k;
        const unsigned objects = std::max(1u, unsigned(bytes / size));
        const unsigned active = objects - objects / 7;
        const unsigned per_slab = std::max(1u, 4096u / size);
        const unsigned slabs = (objects + per_slab - 1) / per_slab;
        char line[256];
        std::snprintf(line, sizeof line,
                      "cache_%03d_%-8s %7u %7u %5u %4u %4u : tunables %4u %4u %4u : slabdata "
                      "%6u %6u %6u\n",
                      i,
                      i % 3 == 0   ? "node"
                      : i % 3 == 1 ? "buf"
                                   : "ctx",
                      active, objects, size, per_slab, 1u, 0u, 0u, 0u, slabs, slabs, 0u);
        text += line;
    }
    return text;
}

// Written in place: the program's mount names this file's inode.
bool write_fixture(const std::string& path, int k) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = fixture_text(k);
    const bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return whole;
}

// ---- the program

struct Program {
    pid_t pid = -1;
    int out = -1;  // its standard output
    std::string line;
    int samples = 0;                            // the timed samples it has reported ("---" lines)
    int table_lines = 0, last_table_lines = 0;  // of the sample being read, of the one before
    Window window = 0;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // Reads what it has written so far; true when anything came.
    bool read_out(int timeout_ms) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[65536];
        const ssize_t n = read(out, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (line == "---") {
                ++samples;
                last_table_lines = table_lines;
                table_lines = 0;
            } else {
                ++table_lines;
            }
            line.clear();
        }
        return n > 0;
    }

    // Waits until it has reported more than `seen` samples.
    bool wait_samples_past(int seen, double timeout_s = 10) {
        const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
        while (samples <= seen && Clock::now() < end) read_out(100);
        return samples > seen;
    }
};

// Starts the program on `display` with its own process group, behind the
// fixture when there is one.
bool start_program(Program& p, const std::string& display, const char* theme, bool immediate,
                   const std::string& fixture) {
    std::vector<std::string> argv;
    if (!fixture.empty()) {
        argv = {"unshare",
                "-m",
                "--propagation",
                "private",
                "sh",
                "-c",
                "mount --bind \"$0\" /proc/slabinfo && exec \"$@\"",
                fixture};
    }
    // Another build of the program, to measure it beside this one.
    const char* other = std::getenv("RAVELMON_BENCH_PROGRAM");
    argv.emplace_back(other != nullptr && *other != '\0' ? other : RAVELMON_BINARY);
    if (theme != nullptr) argv.insert(argv.end(), {"--theme", theme});
    if (immediate) argv.insert(argv.end(), {"--render-mode", "immediate"});
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.pid = fork();
    if (p.pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        for (const char* name :
             {"BRAMBLE_THEME", "BRAMBLE_RENDER_MODE", "BRAMBLE_ROUNDED", "BRAMBLE_NO_CACHE"})
            unsetenv(name);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    p.out = fds[0];
    return p.pid > 0;
}

// ---- the other client

struct Control {
    Display* d = nullptr;
    Window root = 0;
    Window window = 0;
    int origin_x = 0, origin_y = 0;  // the window's inside, on the root
    Atom sync_atom = 0;
    long sync_number = 0;
};

// The program's top-level window, once mapped (root's SubstructureNotify
// selected before the program started).
bool find_window(Control& c, Program& p, double timeout_s = 20) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (Clock::now() < end) {
        while (XPending(c.d) > 0) {
            XEvent e;
            XNextEvent(c.d, &e);
            if (e.type != MapNotify || e.xmap.event != c.root) continue;
            c.window = e.xmap.window;
        }
        if (c.window != 0) break;
        pollfd fd{ConnectionNumber(c.d), POLLIN, 0};
        poll(&fd, 1, 100);
        p.read_out(0);
    }
    if (c.window == 0) return false;
    Window child = 0;
    XTranslateCoordinates(c.d, c.window, c.root, 0, 0, &c.origin_x, &c.origin_y, &child);
    XSelectInput(c.d, c.window, PropertyChangeMask);
    c.sync_atom = XInternAtom(c.d, "_RAVELMON_SYNC", False);
    p.window = c.window;
    return true;
}

// A round trip through the program: true once it has answered a sync
// sent now, after everything the server had of it before.
bool sync(Control& c, double timeout_s = 10) {
    const long number = ++c.sync_number;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = c.window;
    message.xclient.message_type = c.sync_atom;
    message.xclient.format = 32;
    message.xclient.data.l[0] = number;
    XSendEvent(c.d, c.window, False, NoEventMask, &message);
    XFlush(c.d);
    const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (Clock::now() < end) {
        while (XPending(c.d) > 0) {
            XEvent e;
            XNextEvent(c.d, &e);
            if (e.type != PropertyNotify || e.xproperty.atom != c.sync_atom ||
                e.xproperty.state != PropertyNewValue)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            long value = -1;
            if (XGetWindowProperty(c.d, c.window, c.sync_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr && format == 32 && items == 1)
                value = *reinterpret_cast<long*>(data);
            if (data != nullptr) XFree(data);
            if (value == number) return true;
        }
        pollfd fd{ConnectionNumber(c.d), POLLIN, 0};
        poll(&fd, 1, 50);
    }
    return false;
}

void move_to(Control& c, int x, int y) {
    XTestFakeMotionEvent(c.d, -1, c.origin_x + x, c.origin_y + y, CurrentTime);
    XFlush(c.d);
}

void click(Control& c, int x, int y) {
    move_to(c, x, y);
    XTestFakeButtonEvent(c.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(c.d, 1, False, CurrentTime);
    XFlush(c.d);
}

void type_key(Control& c, KeySym key) {
    const KeyCode code = XKeysymToKeycode(c.d, key);
    XTestFakeKeyEvent(c.d, code, True, CurrentTime);
    XTestFakeKeyEvent(c.d, code, False, CurrentTime);
    XFlush(c.d);
}

void send_whole_expose(Control& c, int width, int height) {
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.window = c.window;
    e.xexpose.width = width;
    e.xexpose.height = height;
    XSendEvent(c.d, c.window, False, ExposureMask, &e);
    XFlush(c.d);
}

// ---- one run: a private server, the relay, the program

// Where the pointer rests between the things measured: over the summary
// line, which no hover changes.
constexpr int rest_x = 700, rest_y = 640;
// Over the plot (the crosshair and readout follow the pointer there), and
// over the list's rows.
constexpr int graph_y = 180, list_y = 400;
// Inside "Top:", past the end of its text.
constexpr int top_end_x = 125, top_y = 562;

struct Run {
    bench::XServer server;
    bench::LatencyRelay relay;
    Program program;
    Control control;
    std::string fixture;  // empty: the live file
    int fixture_sample = 0;
    std::string failure;

    Run(const char* theme, bool immediate, std::chrono::milliseconds delay, std::uint64_t rate)
        : relay(server.display ? DisplayString(server.display) : ":0", delay, rate) {
        if (server.display == nullptr) {
            failure = "Xvfb did not start";
            return;
        }
        if (!relay.ok()) {
            failure = "the relay found no free display";
            return;
        }
        if (geteuid() == 0) {
            char path[] = "/tmp/ravelmon-wire-XXXXXX";
            const int fd = mkstemp(path);
            if (fd >= 0) close(fd);
            fixture = path;
            if (fd < 0 || !write_fixture(fixture, 0)) {
                failure = "the fixture could not be written";
                return;
            }
        } else if (access("/proc/slabinfo", R_OK) != 0) {
            failure = "needs root for the slabinfo fixture, or a readable /proc/slabinfo";
            return;
        }
        control.d = server.display;
        control.root = DefaultRootWindow(control.d);
        XSelectInput(control.d, control.root, SubstructureNotifyMask);
        XSync(control.d, False);
        if (!start_program(program, relay.display(), theme, immediate, fixture)) {
            failure = "the program did not start";
            return;
        }
        if (!find_window(control, program)) {
            failure = "the program's window did not appear";
            return;
        }
        // Its first frame and sample, then the pointer at rest over it.
        if (!sync(control, 20) || !program.wait_samples_past(0)) {
            failure = "the program did not answer";
            return;
        }
        move_to(control, rest_x, rest_y);
        if (!sync(control)) failure = "the program did not answer";
    }

    ~Run() {
        if (!fixture.empty()) unlink(fixture.c_str());
    }

    bool ok() const { return failure.empty(); }

    // Waits for the next timed sample and for its repaint, and gives the
    // file the next sample's figures.
    bool next_sample() {
        const int seen = program.samples;
        if (!program.wait_samples_past(seen) || !sync(control)) return false;
        if (!fixture.empty()) write_fixture(fixture, ++fixture_sample);
        return true;
    }
};

struct Bytes {
    double up = 0, down = 0;
};

Bytes counted(const bench::LatencyRelay& relay) {
    return Bytes{double(relay.bytes_up()), double(relay.bytes_down())};
}

// What `action` makes the program send and receive, up to a sync after
// it, less what a sync alone costs; done again if a timed sample came in
// between.
template <class Action>
bool measure(Run& run, const Bytes& sync_cost, Bytes& out, Action action) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        run.program.read_out(0);
        const int samples = run.program.samples;
        const Bytes before = counted(run.relay);
        action();
        if (!sync(run.control)) return false;
        const Bytes after = counted(run.relay);
        run.program.read_out(0);
        if (run.program.samples != samples) continue;
        out = Bytes{after.up - before.up - sync_cost.up, after.down - before.down - sync_cost.down};
        return true;
    }
    return false;
}

Bytes sync_alone(Run& run) {
    std::vector<double> up, down;
    for (int i = 0; i < 5; ++i) {
        const Bytes before = counted(run.relay);
        sync(run.control);
        const Bytes after = counted(run.relay);
        up.push_back(after.up - before.up);
        down.push_back(after.down - before.down);
    }
    return Bytes{median(up), median(down)};
}

void report(benchmark::State& state, const char* name, const std::vector<Bytes>& values) {
    std::vector<double> up, down;
    for (const Bytes& b : values) up.push_back(b.up), down.push_back(b.down);
    state.counters[std::string(name) + "_up"] = median(up);
    state.counters[std::string(name) + "_down"] = median(down);
}

// The bytes of each thing measured, medians of a few of each.
void bytes_per_event(benchmark::State& state, const char* theme) {
    for (auto _ : state) {
        {
            Run run(theme, true, std::chrono::milliseconds(0), 0);
            if (!run.ok()) return state.SkipWithError(run.failure.c_str());
            const Bytes cost = sync_alone(run);
            std::vector<Bytes> exposes;
            for (int i = 0; i < 3; ++i) {
                Bytes b;
                if (!measure(run, cost, b, [&] { send_whole_expose(run.control, 960, 680); }))
                    return state.SkipWithError("an Expose was not answered");
                exposes.push_back(b);
            }
            report(state, "expose", exposes);
        }

        Run run(theme, false, std::chrono::milliseconds(0), 0);
        if (!run.ok()) return state.SkipWithError(run.failure.c_str());
        const Bytes cost = sync_alone(run);
        state.counters["sync_up"] = cost.up;
        state.counters["sync_down"] = cost.down;
        state.SetLabel(run.fixture.empty() ? "live /proc/slabinfo" : "generated slabinfo");

        // The first sample after the pointer came to rest is not steady.
        if (!run.next_sample()) return state.SkipWithError("no timed sample");
        std::vector<Bytes> steady;
        for (int i = 0; i < 3; ++i) {
            const Bytes before = counted(run.relay);
            if (!run.next_sample()) return state.SkipWithError("no timed sample");
            const Bytes after = counted(run.relay);
            steady.push_back(
                Bytes{after.up - before.up - cost.up, after.down - before.down - cost.down});
        }
        report(state, "steady_sample", steady);

        std::vector<Bytes> graph, list;
        for (int i = 0; i < 5; ++i) {
            Bytes b;
            const int x = 300 + (i % 2) * 40;
            if (!measure(run, cost, b, [&] { move_to(run.control, x, graph_y); }))
                return state.SkipWithError("a move was not answered");
            if (i > 0) graph.push_back(b);  // the first came from outside the plot
        }
        for (int i = 0; i < 5; ++i) {
            Bytes b;
            const int y = list_y + (i % 2) * 20;
            if (!measure(run, cost, b, [&] { move_to(run.control, 300, y); }))
                return state.SkipWithError("a move was not answered");
            if (i > 0) list.push_back(b);
        }
        report(state, "graph_move", graph);
        report(state, "list_move", list);

        // A click at the end of "Top:" puts the caret after its "15",
        // which the digit makes "150": the same rows in view, more below.
        click(run.control, top_end_x, top_y);
        sync(run.control);
        // Start just after a sample, so that none comes between.
        if (!run.next_sample() || !run.next_sample()) return state.SkipWithError("no timed sample");
        const int rows_before = run.program.last_table_lines;
        Bytes digit;
        if (!measure(run, cost, digit, [&] { type_key(run.control, XK_0); }))
            return state.SkipWithError("the digit was not answered");
        report(state, "digit", {digit});
        const Bytes before = counted(run.relay);
        if (!run.next_sample()) return state.SkipWithError("no timed sample");
        const Bytes after = counted(run.relay);
        run.program.wait_samples_past(run.program.samples);  // the table after it, whole
        if (run.program.last_table_lines <= rows_before)
            return state.SkipWithError("the digit did not reach \"Top:\"");
        report(state, "sample_after_digit",
               {Bytes{after.up - before.up - cost.up, after.down - before.down - cost.down}});
    }
}

void BM_WireBytesThemed(benchmark::State& state) { bytes_per_event(state, "nord"); }
BENCHMARK(BM_WireBytesThemed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_WireBytesUnthemed(benchmark::State& state) { bytes_per_event(state, nullptr); }
BENCHMARK(BM_WireBytesUnthemed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A sweep over the graph on a slow link: 10 moves 20 ms apart, then how
// long until a round trip sent after the last move comes back; beside it
// the same round trip with nothing before it.
void sweep_over_slow_link(benchmark::State& state, const char* theme) {
    constexpr std::uint64_t rate = 20'000'000 / 8;  // 20 Mbit/s
    for (auto _ : state) {
        Run run(theme, false, std::chrono::milliseconds(25), rate);
        if (!run.ok()) return state.SkipWithError(run.failure.c_str());
        std::vector<double> floor_ms;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            sync(run.control);
            floor_ms.push_back(milliseconds(t0, Clock::now()));
        }
        std::vector<double> settle_ms, sent;
        for (int sweep = 0; sweep < 4; ++sweep) {
            const Bytes before = counted(run.relay);
            for (int i = 0; i < 10; ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                move_to(run.control, 120 + 80 * i, graph_y);
            }
            const auto t0 = Clock::now();
            if (!sync(run.control, 30)) return state.SkipWithError("the sweep was not answered");
            const double settle = milliseconds(t0, Clock::now());
            const Bytes after = counted(run.relay);
            if (sweep > 0) {  // the first warms the caches
                settle_ms.push_back(settle);
                sent.push_back(after.up - before.up);
            }
            move_to(run.control, rest_x, rest_y);
            sync(run.control, 30);
        }
        state.counters["after_last_ms"] = median(settle_ms);
        state.counters["floor_ms"] = median(floor_ms);
        state.counters["sweep_up"] = median(sent);
    }
}

void BM_WireSweepThemed(benchmark::State& state) { sweep_over_slow_link(state, "nord"); }
BENCHMARK(BM_WireSweepThemed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_WireSweepUnthemed(benchmark::State& state) { sweep_over_slow_link(state, nullptr); }
BENCHMARK(BM_WireSweepUnthemed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Pointer motion at 50 Hz over the themed graph for 10 s: the CPU of the
// program and of its X server, as a percentage of one core over the wall
// time, beside its floor (the same moves where nothing follows the
// pointer) and the same 10 s with the pointer at rest. The timed samples
// of those seconds are in all three.
void motion_cpu(benchmark::State& state, const char* theme) {
    constexpr int moves = 500;
    constexpr auto period = std::chrono::milliseconds(20);
    for (auto _ : state) {
        Run run(theme, false, std::chrono::milliseconds(0), 0);
        if (!run.ok()) return state.SkipWithError(run.failure.c_str());
        const pid_t program = run.program.pid, server = run.server.pid;
        auto cpu = [&] {
            return std::pair{bench::process_cpu_seconds(program),
                             bench::process_cpu_seconds(server)};
        };
        auto percent = [](double seconds, Clock::time_point a, Clock::time_point b) {
            return 100 * seconds / (milliseconds(a, b) / 1000);
        };
        // Warm up: one pass over the plot, so the first drawing of the
        // crosshair and readout is not counted.
        for (int i = 0; i < 20; ++i) move_to(run.control, 120 + 40 * i, graph_y);
        sync(run.control);

        const auto m0 = cpu();
        const auto t0 = Clock::now();
        // Back and forth, 8 pixels each move, from x = 120 at height y.
        auto sweep = [&](int y) {
            auto next = Clock::now();
            for (int i = 0; i < moves; ++i) {
                const int step = i % 200;
                const int x = 120 + 8 * (step < 100 ? step : 200 - step);
                move_to(run.control, x, y + (i % 7));
                next += period;
                std::this_thread::sleep_until(next);
                run.program.read_out(0);  // keep its output flowing
            }
            sync(run.control);
        };
        sweep(graph_y);
        const auto t1 = Clock::now();
        const auto m1 = cpu();

        // The floor of motion: the same moves along the bottom edge, where
        // the window shows nothing that follows the pointer, so no repaint
        // sends anything: the server's input handling and the program's
        // waking, recording and comparing.
        move_to(run.control, rest_x, rest_y);
        sync(run.control);
        const auto f0 = cpu();
        const auto t4 = Clock::now();
        sweep(rest_y - 6);
        const auto t5 = Clock::now();
        const auto f1 = cpu();

        move_to(run.control, rest_x, rest_y);
        sync(run.control);
        const auto i0 = cpu();
        const auto t2 = Clock::now();
        while (Clock::now() < t2 + moves * period) run.program.read_out(100);
        const auto t3 = Clock::now();
        const auto i1 = cpu();

        state.counters["motion_program_pct"] = percent(m1.first - m0.first, t0, t1);
        state.counters["motion_server_pct"] = percent(m1.second - m0.second, t0, t1);
        state.counters["motion_pct"] = percent(m1.first - m0.first + m1.second - m0.second, t0, t1);
        state.counters["idle_pct"] = percent(i1.first - i0.first + i1.second - i0.second, t2, t3);
        state.counters["still_motion_pct"] =
            percent(f1.first - f0.first + f1.second - f0.second, t4, t5);
        state.counters["still_motion_program_pct"] = percent(f1.first - f0.first, t4, t5);
    }
}

void BM_MotionCpuThemed(benchmark::State& state) { motion_cpu(state, "nord"); }
BENCHMARK(BM_MotionCpuThemed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
