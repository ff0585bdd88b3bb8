// SPDX-License-Identifier: MIT
#include "framework/sampler.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "framework/csv_log.h"
#include "framework/options.h"
#include "framework/png.h"
#include "framework/screenshot.h"

// The signal handler may only touch a flag that needs no lock.
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<int> stop_requested{0};
int wake_pipe[2] = {-1, -1};

namespace {

// poll's time-out is an int of milliseconds.
constexpr double longest_poll_seconds = 2147483.0;
// About 32 years: longer waits (up to an infinite interval) mean "no
// further row" for any run, and the deadline stays far inside time_t.
constexpr double longest_wait_seconds = 1e9;

// Taken by whoever ends the process while the sampler thread may run, and
// never given back: a screenshot holds it from capture to exit, so a
// window close waits for the picture rather than cutting its file short.
std::mutex ending_mutex;

// What a stop ends the process with: 0 after a signal, or what the main
// thread's end_process asked for.
std::atomic<int> ending_status{0};

// A smaller interval would not move the next row past `t` (the smallest
// double not at all), and rows would be written back to back.
double row_spacing(const SamplerSchedule& schedule) {
    return std::max(schedule.interval, sampler_tick);
}

void log_sample() {
    std::lock_guard<std::mutex> lock(log_mutex);
    const std::vector<std::string> figures = read_meminfo();
    write_log_row(figures, "sample");
}

// The caller holds ending_mutex.
[[noreturn]] void finish(int status) {
    log_shutdown();
    _exit(status);
}

[[noreturn]] void take_screenshot(Display* display, Window window) {
    ending_mutex.lock();
    // Copies: on a window close the main thread's exit may tear the
    // options down while this thread still writes.
    const std::string path = app_options.screenshot_path;
    const bool quiet = app_options.verbosity < 0;
    std::string error;
    WindowPicture picture;
    XLockDisplay(display);
    bool ok = capture_window(display, window, picture, error);
    XUnlockDisplay(display);
    // The file is written without the display lock: a slow target (a
    // FIFO, a remote disk) must not freeze the window. A stop signal ends
    // a write that waits on such a target.
    if (ok) {
        ok =
            write_png(path, picture.width, picture.height, picture.rgb.data(), error, wake_pipe[0]);
        // Cut short by a stop: the stop's own ending. A real write error
        // during a stop is still one.
        if (!ok && png_write_gave_up()) finish(0);
    }
    if (!ok) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        finish(1);
    }
    if (!quiet) {
        std::fprintf(stderr, "%s\n", ("screenshot written to " + path).c_str());
    }
    finish(0);
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

bool create_wake_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    // Only the write end is non-blocking: the handler must never block,
    // while nobody ever reads the byte.
    const int flags = fcntl(ends[1], F_GETFL);
    if (flags < 0 || fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    wake_pipe[0] = ends[0];
    wake_pipe[1] = ends[1];
    return true;
}

void on_stop_signal(int) {
    const int saved_errno = errno;
    stop_requested.store(1);
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        const ssize_t written = write(wake_pipe[1], &byte, 1);
        (void)written;  // a full pipe already wakes the thread
    }
    errno = saved_errno;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void remove_stop_handlers() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void end_process(int status) {
    // The thread, woken below, may take ending_mutex first: it then ends
    // the process with this status, not a signal's 0.
    ending_status.store(status);
    // Wake a screenshot write that waits on a stalled target first: it
    // holds ending_mutex until it gives up.
    on_stop_signal(0);
    ending_mutex.lock();
    finish(status);
}

void schedule_after_first_row(SamplerSchedule& schedule) {
    schedule.next_sample = row_spacing(schedule);
}

SamplerStep plan_sampler_step(SamplerSchedule& schedule, double t) {
    SamplerStep step;
    if (schedule.screenshot && t >= screenshot_time) {
        step.take_screenshot = true;
        return step;
    }
    if (schedule.logging && t >= schedule.next_sample) {
        step.take_sample = true;
        const double interval = row_spacing(schedule);
        schedule.next_sample += interval;
        if (t >= schedule.next_sample) schedule.next_sample = t + interval;
    }
    if (schedule.screenshot) {
        step.wait = schedule.logging && schedule.next_sample < screenshot_time
                        ? schedule.next_sample - t
                        : screenshot_time - t;
    } else {
        step.wait = schedule.next_sample - t;
    }
    return step;
}

void wait_for_wake(double seconds) {
    if (!(seconds > 0)) return;
    seconds = std::min(seconds, longest_wait_seconds);
    timespec deadline = monotonic_now();
    const auto whole = static_cast<time_t>(seconds);
    deadline.tv_sec += whole;
    deadline.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (bool first = true;; first = false) {
        const timespec now = monotonic_now();
        double remaining = static_cast<double>(deadline.tv_sec - now.tv_sec) +
                           static_cast<double>(deadline.tv_nsec - now.tv_nsec) / 1e9;
        if (remaining <= 0 && !first) return;
        remaining = std::max(remaining, 0.0);
        const int timeout_ms =
            remaining > longest_poll_seconds ? INT_MAX : static_cast<int>(remaining * 1000) + 1;
        pollfd wake{wake_pipe[0], POLLIN, 0};
        // The byte is never read: once a stop has been asked for, every
        // later wait returns at once.
        if (poll(&wake, 1, timeout_ms) < 0 && errno == EINTR) continue;
        return;
    }
}

void sampler_main(Display* display, Window window) {
    const auto start = std::chrono::steady_clock::now();
    SamplerSchedule schedule;
    schedule.logging = !app_options.logging_path.empty();
    schedule.screenshot = !app_options.screenshot_path.empty();
    schedule.interval = app_options.interval;
    if (schedule.logging) {
        log_sample();
        schedule_after_first_row(schedule);
    }
    for (;;) {
        if (stop_requested.load() != 0) end_process(ending_status.load());
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const double t = static_cast<double>(elapsed.count()) / 1000.0;
        const SamplerStep step = plan_sampler_step(schedule, t);
        if (step.take_screenshot) take_screenshot(display, window);
        if (step.take_sample) log_sample();
        if (step.wait > 0) wait_for_wake(step.wait);
    }
}

bool start_sampler_thread(Display* display, Window window, std::string& error) {
    try {
        std::thread(sampler_main, display, window).detach();
    } catch (const std::system_error& failure) {
        error = std::string("cannot start the sampler thread: ") + failure.what();
        return false;
    }
    return true;
}
