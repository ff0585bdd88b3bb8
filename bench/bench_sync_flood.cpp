// SPDX-License-Identifier: MIT
// Private memory under a flood of sync messages: the real program on its
// own Xvfb, and another client that sends its window a million
// _RAVELMON_SYNC client messages as fast as the server takes them, then
// one sync more. Read are the program's RssAnon before the flood, at its
// highest during it and after the last answer, and how many answers (new
// values of the window's _RAVELMON_SYNC property) the flood cost. What
// the program keeps after the flood is what Xlib's event queue grew to
// while the program fell behind: Xlib keeps the queue's cells for reuse.
// Beside it, how much one call of Xlib's readers takes in under a flood.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"

namespace {

const char* const title = "ravelmon - panecraft";
constexpr long flood = 1000000;

pid_t start_program(const char* display) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display, 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(RAVELMON_BINARY, RAVELMON_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits (up to 20 s) for the program's window to be mapped; 0 when none
// comes. SubstructureNotify on the root is selected before the start.
Window wait_for_window(Display* d) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    for (int waits = 0; waits < 200;) {
        if (XPending(d) == 0) {
            if (poll(&p, 1, 100) == 0) ++waits;
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        char* name = nullptr;
        const bool ours = XFetchName(d, e.xmap.window, &name) && std::strcmp(name, title) == 0;
        if (name != nullptr) XFree(name);
        if (ours) return e.xmap.window;
    }
    return 0;
}

XEvent sync_message(Window window, Atom type, long number) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = window;
    m.xclient.message_type = type;
    m.xclient.format = 32;
    m.xclient.data.l[0] = number;
    return m;
}

long sync_value(Display* d, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        if (items == 1) value = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return value;
}

// Sends sync `number` and reads the answers until the window's property
// holds it; the number of answers seen on the way, or -1 when it does not
// come within 60 s. PropertyChange on the window is selected.
long answers_until(Display* d, Window window, Atom sync, long number) {
    XEvent m = sync_message(window, sync, number);
    XSendEvent(d, window, False, NoEventMask, &m);
    XFlush(d);
    long answers = 0;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    for (int waits = 0; waits < 600;) {
        if (XPending(d) == 0) {
            if (poll(&p, 1, 100) == 0) ++waits;
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != PropertyNotify || e.xproperty.atom != sync) continue;
        ++answers;
        if (XPending(d) == 0 && sync_value(d, window, sync) == number) return answers;
    }
    return -1;
}

void BM_SyncFloodRssAnon(benchmark::State& state) {
    static bench::XServer server;
    Display* observer = server.display;
    if (observer == nullptr) return state.SkipWithError("Xvfb did not start");
    Display* flooder = XOpenDisplay(DisplayString(observer));
    if (flooder == nullptr) return state.SkipWithError("no second connection");
    XSelectInput(observer, DefaultRootWindow(observer), SubstructureNotifyMask);
    XSync(observer, False);
    const pid_t pid = start_program(DisplayString(observer));
    const Window window = wait_for_window(observer);
    if (window == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return state.SkipWithError("the program's window did not appear");
    }
    XSelectInput(observer, window, PropertyChangeMask);
    const Atom sync = XInternAtom(observer, "_RAVELMON_SYNC", False);
    long before = 0, peak = 0, after = 0, answers = 0;
    for (auto _ : state) {
        answers_until(observer, window, sync, 1);  // settled, the atom known
        before = bench::rss_anon_kb(pid);
        peak = before;
        for (long i = 0; i < flood; ++i) {
            XEvent m = sync_message(window, sync, 2 + i);
            XSendEvent(flooder, window, False, NoEventMask, &m);
            if (i % 20000 == 0) peak = std::max(peak, bench::rss_anon_kb(pid));
        }
        XSync(flooder, False);  // every message delivered before the last sync
        answers = answers_until(observer, window, sync, 2 + flood);
        after = bench::rss_anon_kb(pid);
        peak = std::max(peak, after);
    }
    state.counters["messages"] = double(flood + 1);
    state.counters["answers"] = double(answers);
    state.counters["rss_anon_kb_before"] = double(before);
    state.counters["rss_anon_kb_peak"] = double(peak);
    state.counters["rss_anon_kb_after"] = double(after);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(observer, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(observer, "WM_DELETE_WINDOW", False));
    XSendEvent(observer, window, False, NoEventMask, &close);
    XSync(observer, False);
    int status = 0;
    for (int waits = 0; waits < 100 && waitpid(pid, &status, WNOHANG) == 0; ++waits) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    XCloseDisplay(flooder);
}
BENCHMARK(BM_SyncFloodRssAnon)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Why the program cannot keep Xlib's queue short by itself: a bare Xlib
// client (no program) whose window another process floods with client
// messages, and how many events one call of each of Xlib's readers puts
// into an empty queue. Each reads until the socket is empty, so a call
// made after a pause takes in what the socket holds (the X server writes
// no more until it is read: the flood waits in the flooder), and a call
// that falls behind the server while reading goes on reading for as long
// as the flood lasts. Counters: the largest number one call enqueued, over
// calls made right after the last (reading all the time) and after a
// pause of 20 ms (a program busy drawing, or waiting for a core), while
// a flood of the same million messages lasts.
using Reader = void (*)(Display*);
void read_next(Display* d) {
    XEvent e;
    XNextEvent(d, &e);
}
void read_pending(Display* d) { XPending(d); }
void read_after_reading(Display* d) { XEventsQueued(d, QueuedAfterReading); }
void read_flush(Display* d) { XFlush(d); }

void one_read_under_flood(benchmark::State& state, Reader reader) {
    static bench::XServer server;
    if (server.display == nullptr) return state.SkipWithError("Xvfb did not start");
    Display* d = XOpenDisplay(DisplayString(server.display));
    if (d == nullptr) return state.SkipWithError("no connection");
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    const Atom type = XInternAtom(d, "_RAVELMON_SYNC", False);
    XSync(d, False);
    const pid_t flooder = fork();
    if (flooder == 0) {
        Display* f = XOpenDisplay(DisplayString(server.display));
        if (f == nullptr) _exit(1);
        for (long i = 0; i < flood; ++i) {
            XEvent m = sync_message(window, type, i);
            XSendEvent(f, window, False, NoEventMask, &m);
        }
        XSync(f, False);
        for (;;) pause();
    }
    long busy = 0, paused = 0;
    XEvent e;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    for (auto _ : state) {
        for (int k = 0; k < 200; ++k) {
            while (XEventsQueued(d, QueuedAlready) > 0) XNextEvent(d, &e);
            if (k % 20 == 19) usleep(20000);
            if (poll(&p, 1, 1000) == 0) break;  // the flood is over: a read would wait
            reader(d);
            long& most = k % 20 == 19 ? paused : busy;
            most = std::max(most, long(XEventsQueued(d, QueuedAlready)));
        }
    }
    kill(flooder, SIGKILL);
    waitpid(flooder, nullptr, 0);
    XCloseDisplay(d);
    state.counters["most_enqueued_reading"] = double(busy);
    state.counters["most_enqueued_after_pause"] = double(paused);
}
BENCHMARK_CAPTURE(one_read_under_flood, XNextEvent, read_next)->Iterations(1);
BENCHMARK_CAPTURE(one_read_under_flood, XPending, read_pending)->Iterations(1);
BENCHMARK_CAPTURE(one_read_under_flood, XEventsQueuedAfterReading, read_after_reading)
    ->Iterations(1);
BENCHMARK_CAPTURE(one_read_under_flood, XFlush, read_flush)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
