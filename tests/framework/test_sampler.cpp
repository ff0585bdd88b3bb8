// SPDX-License-Identifier: MIT
// The sampler thread's timeline on a made-up clock, its interruptible
// wait, and the stop handler's contract with the wake pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <thread>
#include <vector>

#include "framework/sampler.h"

namespace {

struct Event {
    double t;
    char what;  // 's' sample, 'S' screenshot
};

// Runs the thread's loop on a fake clock: each step happens at the time
// the previous wait ended plus `lag(t)` (how late the thread woke).
template <typename Lag>
std::vector<Event> simulate(SamplerSchedule schedule, double until, Lag lag) {
    std::vector<Event> events;
    double t = 0;
    if (schedule.logging) {
        events.push_back({0, 's'});
        schedule_after_first_row(schedule);
    }
    for (int guard = 0; guard < 10000 && t <= until; ++guard) {
        const SamplerStep step = plan_sampler_step(schedule, t);
        if (step.take_screenshot) {
            events.push_back({t, 'S'});
            break;
        }
        if (step.take_sample) events.push_back({t, 's'});
        if (step.wait > 0) t += step.wait + lag(t);
    }
    return events;
}

std::vector<double> times_of(const std::vector<Event>& events, char what) {
    std::vector<double> times;
    for (const Event& e : events) {
        if (e.what == what) times.push_back(e.t);
    }
    return times;
}

const auto on_time = [](double) { return 0.0; };

TEST(SamplerSchedule, Timelines) {
    struct Case {
        const char* name;
        SamplerSchedule schedule;
        double until;
        std::vector<double> samples;
        std::vector<double> screenshot;
    };
    const std::vector<Case> cases = {
        {"logging only", {true, false, 5.0, 0}, 16, {0, 5, 10, 15}, {}},
        {"screenshot only", {false, true, 5.0, 0}, 10, {}, {2.0}},
        {"both, interval 5", {true, true, 5.0, 0}, 10, {0}, {2.0}},
        {"both, interval 0.5: none at 2.0", {true, true, 0.5, 0}, 10, {0, 0.5, 1.0, 1.5}, {2.0}},
        {"both, interval 2: the screenshot wins", {true, true, 2.0, 0}, 10, {0}, {2.0}},
    };
    for (const Case& c : cases) {
        const std::vector<Event> events = simulate(c.schedule, c.until, on_time);
        EXPECT_EQ(times_of(events, 's'), c.samples) << c.name;
        EXPECT_EQ(times_of(events, 'S'), c.screenshot) << c.name;
    }
}

// After a long stall (a suspended machine) the missed rows are skipped:
// one row when the thread wakes, the next an interval later.
TEST(SamplerSchedule, FallingBehindSkipsMissedRows) {
    SamplerSchedule schedule{true, false, 5.0, 5.0};
    SamplerStep step = plan_sampler_step(schedule, 5.0);
    EXPECT_TRUE(step.take_sample);
    EXPECT_DOUBLE_EQ(schedule.next_sample, 10.0);

    step = plan_sampler_step(schedule, 23.7);  // woke 13.7 s late
    EXPECT_TRUE(step.take_sample);
    EXPECT_DOUBLE_EQ(schedule.next_sample, 28.7);
    EXPECT_NEAR(step.wait, 5.0, 1e-9);

    step = plan_sampler_step(schedule, 24.0);  // early wake-up: nothing due
    EXPECT_FALSE(step.take_sample);
    EXPECT_NEAR(step.wait, 4.7, 1e-9);

    // Late by less than an interval: the grid is kept.
    step = plan_sampler_step(schedule, 31.0);
    EXPECT_TRUE(step.take_sample);
    EXPECT_DOUBLE_EQ(schedule.next_sample, 33.7);
}

TEST(SamplerSchedule, LateWakeUpsNeverBurst) {
    // Every wake-up is 7 s late with an interval of 5: one row per wake.
    const std::vector<Event> events =
        simulate({true, false, 5.0, 0}, 60, [](double) { return 7.0; });
    const std::vector<double> samples = times_of(events, 's');
    ASSERT_GE(samples.size(), 4u);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GE(samples[i] - samples[i - 1], 5.0) << "row " << i;
    }
}

// Intervals below the clock's millisecond, down to the smallest double,
// still move the next row on by a tick: on a clock that follows the waits
// exactly, rows come a millisecond apart at the closest, not back to back.
TEST(SamplerSchedule, VanishingIntervalsKeepRowsATickApart) {
    for (double interval : {4.9e-324, 1e-9, 1e-4}) {
        const std::vector<double> samples =
            times_of(simulate({true, false, interval, 0}, 1.0, on_time), 's');
        ASSERT_GE(samples.size(), 2u) << interval;
        EXPECT_LE(samples.size(), 1001u) << interval;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            ASSERT_GE(samples[i] - samples[i - 1], 0.001 - 1e-9) << interval << " row " << i;
        }
    }
}

class WakePipe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (wake_pipe[0] < 0) {
            ASSERT_TRUE(create_wake_pipe());
        }
    }
    void TearDown() override {
        drain();
        stop_requested.store(0);
    }
    static void drain() {
        char buffer[64];
        const int flags = fcntl(wake_pipe[0], F_GETFL);
        fcntl(wake_pipe[0], F_SETFL, flags | O_NONBLOCK);
        while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
        }
        fcntl(wake_pipe[0], F_SETFL, flags);
    }
    static double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(WakePipe, EndsAreCloseOnExecAndOnlyTheWriteEndIsNonBlocking) {
    EXPECT_TRUE(fcntl(wake_pipe[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(wake_pipe[1], F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(wake_pipe[0], F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(wake_pipe[1], F_GETFL) & O_NONBLOCK);
}

// The handler sets the flag, pokes the pipe and leaves errno alone, also
// when the pipe is already full (it must not block).
TEST_F(WakePipe, StopHandlerSetsFlagPokesPipeKeepsErrno) {
    for (int i = 0; i < 70000; ++i) {
        errno = ERANGE;
        on_stop_signal(SIGTERM);
        ASSERT_EQ(errno, ERANGE);
    }
    EXPECT_EQ(stop_requested.load(), 1);
    pollfd readable{wake_pipe[0], POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 1);
    char byte = 0;
    ASSERT_EQ(read(wake_pipe[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
}

TEST_F(WakePipe, WaitEndsAtOnceWhenPoked) {
    on_stop_signal(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    wait_for_wake(60.0);
    EXPECT_LT(seconds_since(start), 30.0);  // not the full minute
}

// A wait longer than the clock can hold (an infinite interval, 1e300 s)
// sleeps until woken instead of finding its deadline in the past.
TEST_F(WakePipe, HugeWaitsSleepUntilWoken) {
    for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, 1e19}) {
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            wait_for_wake(seconds);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned) << seconds;
        on_stop_signal(SIGTERM);
        waiter.join();
        drain();
    }
}

// A sliver of a wait (what rounding leaves of `next_sample - t`) sleeps
// once rather than returning at once, which would spin the thread's loop
// until the clock moves on.
TEST_F(WakePipe, SliverWaitsSleepOnce) {
    for (double seconds : {4.9e-324, 1e-12}) {
        const auto start = std::chrono::steady_clock::now();
        wait_for_wake(seconds);
        EXPECT_GE(seconds_since(start), 0.001) << seconds;
    }
}

void ignore_signal(int) {}

// Signals that interrupt the poll must not cut the wait short.
TEST_F(WakePipe, InterruptedWaitKeepsItsDeadline) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    double waited = 0;
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        wait_for_wake(0.3);
        waited = seconds_since(start);
        done = true;
    });
    const pthread_t target = waiter.native_handle();
    while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(waited, 0.3);
}

}  // namespace
