// SPDX-License-Identifier: MIT
// What the window benchmarks share: a private X server started for the
// run, a mapped window on it, and a count of C++ heap allocations (a
// cache hit or a cached repaint must make none).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace bench {

// A private Xvfb found with -displayfd; `display` is null when it could
// not be started. Stopped by the destructor.
struct XServer {
    pid_t pid = -1;
    Display* display = nullptr;

    explicit XServer(const char* screen = "1280x1024x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
};

// Creates, maps and fills a window; returns once it is mapped. Events in
// extra_mask are selected before the map, so that those the map causes
// (a VisibilityNotify, say) are queued for the caller.
Window map_filled_window(Display* display, int x, int y, int width, int height,
                         unsigned long background, long extra_mask = 0);

// Every operator new so far, in this process.
long allocations();

// The calling thread's CPU time, in seconds.
double thread_cpu_seconds();
// A process's CPU time from the scheduler's count (the first field of its
// schedstat, in nanoseconds, where utime and stime tick only every 10 ms);
// 0 when it cannot be read.
double process_cpu_seconds(pid_t pid);

// A process's private resident memory (RssAnon, in KiB), this process's
// when pid is 0; -1 when it cannot be read.
long rss_anon_kb(pid_t pid = 0);

// The time from a to b, in milliseconds.
double milliseconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double median(std::vector<double> values);

}  // namespace bench
