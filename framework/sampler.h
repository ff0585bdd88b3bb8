// SPDX-License-Identifier: MIT
// The background sampler thread: CSV rows every interval, the screenshot
// after the window has settled, and a clean end on SIGINT/SIGTERM.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

extern std::atomic<int> stop_requested;
extern int wake_pipe[2];

// pipe2 with close-on-exec and a non-blocking write end; on failure both
// ends stay -1.
bool create_wake_pipe();

// The SIGINT/SIGTERM handler: sets the flag and pokes the pipe. Only write.
void on_stop_signal(int signal_number);

// Installs on_stop_signal for SIGTERM, then SIGINT.
void install_stop_handlers();
// Gives SIGTERM and SIGINT back their default actions (no thread to act
// on the flag).
void remove_stop_handlers();

// The thread body; it never returns, it ends the process.
[[noreturn]] void sampler_main(Display* display, Window window);

// Starts sampler_main on a detached thread; false with `error` set when
// the thread cannot be created.
bool start_sampler_thread(Display* display, Window window, std::string& error);

// Ends the process while the sampler thread may run, from either thread:
// waits for a screenshot in progress (which then ends the process
// itself), writes the log's shutdown row and leaves with _exit, so that no
// static teardown frees what the thread is using.
[[noreturn]] void end_process(int status);

// When the screenshot is taken, in seconds after the thread started.
inline constexpr double screenshot_time = 2.0;

// The thread's timeline, kept apart from the clock so it can be checked
// with made-up times. `next_sample` is in seconds since the thread began.
struct SamplerSchedule {
    bool logging = false;
    bool screenshot = false;
    double interval = 5.0;
    double next_sample = 0.0;
};

struct SamplerStep {
    bool take_screenshot = false;  // the process ends with it
    bool take_sample = false;
    double wait = 0.0;  // seconds to wait afterwards; <= 0: none
};

// The thread's clock counts whole milliseconds; no two rows share a tick.
inline constexpr double sampler_tick = 0.001;

// After the first row, written as the thread starts: the next one is due
// an interval (at least a tick) later.
void schedule_after_first_row(SamplerSchedule& schedule);

// What to do at time `t`. A due sample moves `next_sample` on by one
// interval (at least one tick); when the thread has fallen more than an
// interval behind, the missed rows are skipped and the next one comes an
// interval after `t`.
SamplerStep plan_sampler_step(SamplerSchedule& schedule, double t);

// Sleeps up to `seconds` against a monotonic deadline, waking early when
// the wake pipe becomes readable; interrupted polls resume the same wait.
// Any positive wait sleeps at least once, so that a sliver left by
// rounding cannot turn the thread's loop into a spin; waits too long for
// the clock (an infinite interval) sleep until woken, in effect.
void wait_for_wake(double seconds);
