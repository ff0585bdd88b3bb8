// SPDX-License-Identifier: MIT
// Start-up, from exec to the end of the first frame: the real program,
// themed (--theme nord) and unthemed, side by side with a minimal Xlib
// client (bench/minimal_client: a 960x680 window and a line of text in
// the fixed font), each started in turn on a private Xvfb behind a relay
// of our own (latency_relay.h). Over a link with 25 ms each way, every
// reply a program waits for costs a round trip of 50 ms; locally (the
// relay with no delay, the same path for all three) what is left is the
// work itself.
//
// The end of the first frame is when the relay last handed the program's
// bytes to the server before it fell quiet (none for `quiet`): each of
// these programs draws its first frame and then waits (the next sample is
// 2 s away). Counted beside it: the replies the program waited for, and
// of the themed program's, those to each kind of request.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

struct Run {
    double ms = 0;
    double replies = 0;
};

// Starts `argv` on the relay's display, waits for its first frame and
// ends it. A run that never draws gives a negative time.
Run start_once(bench::LatencyRelay& relay, const std::vector<std::string>& argv,
               std::chrono::milliseconds quiet) {
    relay.reset_replies();
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        for (const char* name :
             {"BRAMBLE_THEME", "BRAMBLE_RENDER_MODE", "BRAMBLE_ROUNDED", "BRAMBLE_NO_CACHE"})
            unsetenv(name);
        setenv("DISPLAY", relay.display().c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Run run{-1, 0};
    if (pid < 0) return run;
    const auto give_up = t0 + std::chrono::seconds(20);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = Clock::now();
        const auto last = relay.last_up();
        if (last > t0 && now - last >= quiet) {
            run = Run{milliseconds(t0, last), double(relay.replies())};
            break;
        }
        if (now > give_up || waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return run;
}

// The three programs in turn, `rounds` times; the median of each.
struct Side {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms, replies;
};

std::vector<Side> programs() {
    // Another build of the program, to measure it beside this one.
    const char* other = std::getenv("RAVELMON_BENCH_PROGRAM");
    const std::string ravelmon = other != nullptr && *other != '\0' ? other : RAVELMON_BINARY;
    return {{"minimal", {MINIMAL_CLIENT_BINARY}, {}, {}},
            {"themed", {ravelmon, "--theme", "nord"}, {}, {}},
            {"unthemed", {ravelmon}, {}, {}}};
}

// The kinds of request whose replies the themed program waits for.
const std::pair<int, const char*> reply_kinds[] = {
    {84, "AllocColor"},     {73, "GetImage"},       {14, "GetGeometry"},
    {16, "InternAtom"},     {98, "QueryExtension"}, {43, "GetInputFocus"},
    {20, "GetProperty"},    {3, "GetWindowAttributes"}, {47, "QueryFont"},
};

void side_by_side(benchmark::State& state, std::chrono::milliseconds delay,
                  std::chrono::milliseconds quiet, int rounds) {
    static bench::XServer server;
    if (server.display == nullptr) return state.SkipWithError("Xvfb did not start");
    bench::LatencyRelay relay(DisplayString(server.display), delay);
    if (!relay.ok()) return state.SkipWithError("the relay found no free display");
    std::vector<Side> sides = programs();
    std::vector<double> kinds(std::size(reply_kinds));
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (Side& side : sides) {
                const Run run = start_once(relay, side.argv, quiet);
                if (run.ms < 0) return state.SkipWithError("a program drew nothing");
                side.ms.push_back(run.ms);
                side.replies.push_back(run.replies);
                if (side.name == std::string("themed")) {
                    for (std::size_t k = 0; k < kinds.size(); ++k)
                        kinds[k] = double(relay.replies_to(reply_kinds[k].first));
                }
            }
        }
    }
    for (const Side& side : sides) {
        state.counters[side.name + std::string("_ms")] = median(side.ms);
        state.counters[side.name + std::string("_replies")] = median(side.replies);
    }
    state.counters["themed_ratio"] = median(sides[1].ms) / median(sides[0].ms);
    state.counters["unthemed_ratio"] = median(sides[2].ms) / median(sides[0].ms);
    for (std::size_t k = 0; k < kinds.size(); ++k)
        state.counters[std::string("themed_") + reply_kinds[k].second] = kinds[k];
}

// Over 25 ms each way: five rounds of the three programs.
void BM_StartupRemote(benchmark::State& state) {
    side_by_side(state, std::chrono::milliseconds(25), std::chrono::milliseconds(600), 5);
}
BENCHMARK(BM_StartupRemote)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Locally: fifteen rounds.
void BM_StartupLocal(benchmark::State& state) {
    side_by_side(state, std::chrono::milliseconds(0), std::chrono::milliseconds(300), 15);
}
BENCHMARK(BM_StartupLocal)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
