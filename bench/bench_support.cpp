// SPDX-License-Identifier: MIT
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {
// Constant-initialised, so an operator new run by another file's static initialiser before main
// already finds a valid counter.
std::atomic<long> allocation_count{0};
}

// Replaces the global allocator for the benchmark binaries that link this
// file, to count allocations on the measured paths.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // Relaxed order is enough: threads must not lose an increment, but no other data is published
    // through the count.
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory comes from malloc above, so both forms of delete must hand it to free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bench {

long allocations() { return allocation_count.load(std::memory_order_relaxed); }

XServer::XServer(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The pipe's write end stays open across exec, so its number can be passed to the server
        // as text.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, a child that dies ends the pipe at once; otherwise the loop
    // below would sit out its 20 s timeout.
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    // The bytes "17" and a newline give ":17". With no number display stays null, but pid is still
    // set, so the destructor ends the child.
    if (!number.empty()) display = XOpenDisplay((":" + number).c_str());
}

XServer::~XServer() {
    // Closed while the server still runs: Xlib's default handler exits the process on a broken
    // connection.
    if (display != nullptr) XCloseDisplay(display);
    if (pid > 0) {
        // Xvfb now and then catches SIGTERM and serves on; do not wait
        // for it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

Window map_filled_window(Display* display, int x, int y, int width, int height,
                         unsigned long background, long extra_mask) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, background);
    // Selected before the map, or MapNotify could be missed and the loop below would never end.
    XSelectInput(display, window, StructureNotifyMask | extra_mask);
    XMapWindow(display, window);
    XEvent e;
    // Takes only structure events off the queue, so those of extra_mask stay for the caller.
    do XWindowEvent(display, window, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSync(display, False);
    return window;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double process_cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    unsigned long long ns = 0;
    const int got = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    return got == 1 ? double(ns) * 1e-9 : 0;
}

long rss_anon_kb(pid_t pid) {
    const std::string path =
        pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        // atol skips the padding and stops at the unit: "RssAnon:   1234 kB" gives 1234. Without
        // such a line kb stays -1.
        if (std::strncmp(line, "RssAnon:", 8) == 0) kb = std::atol(line + 8);
    }
    std::fclose(f);
    return kb;
}

double milliseconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    // Sorts the by-value copy; the caller's samples keep their order.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
