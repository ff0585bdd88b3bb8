// SPDX-License-Identifier: MIT
// ravelmon: a live X11 monitor of the kernel's slab caches.
//
// Where to start reading:
//   - this file: start-up in the order things must happen, then the event
//     loop that interleaves X events with a sample every 2 quiet seconds;
//     app/event_loop.cpp: one turn of that loop, which the tests and the
//     benchmarks run too;
//   - app/watch.cpp: what one sample does (report, state) and the actions
//     behind the buttons, shown through the WatchView the window gives it;
//     app/watch_view.cpp: how that state reaches the graph and the list;
//   - app/main_window.cpp: one table of the fourteen widgets (place, kind,
//     drawing order, routing rank) that creation, the repaint and the
//     event routing (one switch from event type to handler) follow;
//   - app/slabinfo.cpp and app/report.cpp: reading /proc/slabinfo and the
//     ranked table printed to standard output.
// The frame shared with the rest of the utility family (options, themes,
// CSV log, sampler thread, screenshot) is in framework/; the drawing
// toolkit, which knows nothing of this program, is in toolkit/: widgets in
// toolkit/widgets/, and below them the render core, whose
// toolkit/render/shapes.h holds the primitives every widget draws with
// (shape_core.h the X-free rasteriser and plan, shape_paint.h the blend
// on a drawable) and context.h the RenderContext, where one window's
// state lives (its shapes' state and its retained frame, render_mode.h).
// docs/design.md walks one sample and one event through these layers.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/slabinfo.h"
#include "app/watch.h"
#include "framework/csv_log.h"
#include "framework/options.h"
#include "framework/sampler.h"
#include "framework/window_props.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/x_error_trap.h"

// The window icon, made from packaging/ravelmon.svg by the build.
extern const unsigned long ravelmon_icon[];
extern const std::size_t ravelmon_icon_items;

namespace {

const char* const window_title = "ravelmon - panecraft";
constexpr int default_width = 960;
constexpr int default_height = 680;
constexpr int window_origin = 20;
constexpr long event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
constexpr int quiet_seconds = 2;

// The sampler thread keeps the display until the process is gone.
bool sampler_started = false;

// Started with 0, 1 or 2 closed (`ravelmon >&-`), the X connection would
// take the free number and the reports would be written into the protocol
// stream. /dev/null stands in for each closed one: open() takes the lowest
// free number, which is that one, since those below it are open by then.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
    }
}

// The X server went away (killed, or the connection broke). Xlib's own
// handler prints several lines and calls exit(), whose static teardown
// would run under the sampler thread; say it in one line, end the log
// with its shutdown row (a row being written finishes first) and leave.
// Either thread may get here; the first one ends the process.
int on_lost_display(Display* display) {
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        std::fprintf(stderr, "ravelmon: lost connection to display %s\n", DisplayString(display));
        log_shutdown();
        _exit(1);
    }
    for (;;) pause();
}

// --no-table: started from a desktop menu, standard output goes to the
// journal, where a table every two seconds is only noise.
const char* const no_table_option = "--no-table";

AppIdentity ravelmon_identity() {
    return AppIdentity{
        "ravelmon",
        RAVELMON_VERSION,
        "app options: --no-table (print no per-sample table or \"---\"; messages stay)",
        {no_table_option},
        {"mem_available_kb", "mem_free_kb", "swap_free_kb"}};
}

// The line itself names no display; the next one says which was tried.
void report_display_failure() {
    std::fputs("ravelmon: cannot open display\n", stderr);
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) {
        std::fputs("ravelmon: DISPLAY is not set\n", stderr);
    } else {
        std::fprintf(stderr, "ravelmon: DISPLAY is \"%s\"\n", name);
    }
}

// Where the window goes, and who chose that.
struct WindowPlace {
    int x, y, width, height;
    Placement placement;
};

WindowPlace plan_window(Display* display, int screen) {
    WindowPlace place{window_origin, window_origin,
                      app_options.width != 0 ? app_options.width : default_width,
                      app_options.height != 0 ? app_options.height : default_height,
                      app_options.width != 0 ? Placement::user_size : Placement::program};
    if (!app_options.fullscreen) return place;
    // Room for the 1-pixel border on each side.
    const int screen_width = DisplayWidth(display, screen) - 2;
    const int screen_height = DisplayHeight(display, screen) - 2;
    if (manager_takes_fullscreen(display, screen)) {
        // The manager gives the window the screen as it maps it, and
        // leaving full screen gives back the size it was made with: a
        // window of the whole screen would then be larger than the screen
        // by the manager's frame. So it is made as without --fullscreen,
        // within the screen.
        place.width = std::min(place.width, screen_width);
        place.height = std::min(place.height, screen_height);
        place.x = std::max(0, std::min(place.x, screen_width - place.width));
        place.y = std::max(0, std::min(place.y, screen_height - place.height));
        return place;
    }
    return WindowPlace{0, 0, screen_width, screen_height, Placement::whole_screen};
}

Window create_main_window(Display* display, int screen, const WindowPlace& place) {
    return XCreateSimpleWindow(display, RootWindow(display, screen), place.x, place.y,
                               static_cast<unsigned>(place.width),
                               static_cast<unsigned>(place.height), 1, BlackPixel(display, screen),
                               main_window_background(display, screen));
}

// Logging and the screenshot run on the sampler thread, which also turns
// SIGINT/SIGTERM into a clean end. Exits with status 2 when the log
// cannot be opened.
void start_background_services(Display* display, Window window, const AppIdentity& app) {
    create_wake_pipe();  // without it a stop is noticed at the end of a wait
    if (!app_options.logging_path.empty()) {
        std::string error;
        // A stop also ends a row that waits on a FIFO nobody empties.
        if (!open_log(app_options.logging_path, app.name, app.log_columns, error, wake_pipe[0])) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        std::atexit(log_shutdown);
    }
    install_stop_handlers();
    std::string error;
    if (!start_sampler_thread(display, window, error)) {
        // Nothing would act on a stop signal, and the rows or the
        // screenshot asked for cannot be made: running on without them
        // would pass a failure off as success.
        remove_stop_handlers();
        std::fprintf(stderr, "error: %s\n", error.c_str());
        std::exit(1);
    }
    sampler_started = true;
}

// Turns until the window is closed or destroyed: each takes an event,
// routes it and repaints, or waits for one and samples when it stays quiet.
void run_event_loop(Display* display) {
    while (loop_turn(display, quiet_seconds).turn != Turn::over) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor.
    open_missing_standard_descriptors();
    // A reader that went away (`ravelmon | head -1`) makes a write to
    // standard output fail, which is ignored; it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any other Xlib call: the sampler thread may use the display.
    XInitThreads();
    XSetIOErrorHandler(on_lost_display);

    const AppIdentity app = ravelmon_identity();
    switch (parse_common_options(argc, argv, app, app_options)) {
        case parse_done: return 0;
        case parse_usage_error: return 2;
        default: break;
    }
    set_sample_tables(!app_option_given(app_options, no_table_option));

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        report_display_failure();
        return 1;
    }
    // The first sample's read, which takes the kernel milliseconds, goes
    // on beside the window's making; the start-up Refresh finishes it.
    // Begun earlier, it would slow the connection's set-up about as much.
    start_slabinfo_read_ahead();
    const int screen = DefaultScreen(display);
    const WindowPlace place = plan_window(display, screen);
    const Window window = create_main_window(display, screen, place);
    report_unexpected_x_errors("ravelmon", window);

    // The screenshot reads the frame: in the immediate mode too, it must
    // be drawn.
    frame_for_screenshot() = !app_options.screenshot_path.empty();
    if (!app_options.logging_path.empty() || !app_options.screenshot_path.empty()) {
        start_background_services(display, window, app);
    }

    XStoreName(display, window, window_title);
    // Every atom start-up needs, the sync messages' type with them: one
    // round trip.
    const WindowAtoms atoms = intern_window_atoms(display, sync_message_name);
    set_window_manager_properties(
        display, window,
        {"ravelmon", "Ravelmon", window_title, "ravelmon", ravelmon_icon, ravelmon_icon_items},
        WindowBox{place.x, place.y, place.width, place.height}, place.placement,
        app_options.fullscreen, atoms);
    XSelectInput(display, window, event_mask);
    set_window_protocols(display, window, atoms.protocols);
    XMapWindow(display, window);

    build_main_window(main_window, display, window, screen, atoms.protocols);
    // The size it was made with, the events selected: its frame needs ask
    // the server nothing about it.
    note_window_made(main_window.context.frame, window, place.width, place.height,
                     DefaultDepth(display, screen), event_mask);
    refresh_watch();
    run_event_loop(display);

    // The sampler thread may be inside a log row or the screenshot, using
    // the display, the options and the logger: returning would run the
    // static teardown under it. end_process lets a screenshot in progress
    // finish (it then ends the process itself), writes the shutdown row and
    // leaves without teardown; the connection ends with the process.
    const int status = own_window_gone() ? 1 : 0;
    if (status != 0) std::fputs("ravelmon: the window was destroyed by another client\n", stderr);
    if (sampler_started) end_process(status);
    XCloseDisplay(display);
    main_window.context.styles.clear();
    return status;
}
