// The main window run in the test's own process: a theme selected as the
// option parser would, the window built in a new mapped window, the event
// loop's handling of what is queued, actions whose standard-output
// reports are kept out of the test's log, and the way back.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/main_window.h"
#include "app/watch.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

// The theme of that name (null: none) with its style metrics, and no
// retained frame, cached shape, text or style of an earlier test. Call
// before the display is opened.
inline void select_main_theme(const char* name) {
    reset_retained_frame_for_testing();
    reset_text_caches_for_testing();
    clear_sprite_cache();
    main_window.context.styles.clear();
    const Theme* theme = name ? find_theme(name) : nullptr;
    app_options.theme = theme;
    current_theme = theme;
    style_metrics = default_style_metrics;
    apply_theme_style(theme);
}

// Runs `action` with standard output going to /dev/null.
inline void quietly(void (*action)()) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    action();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
}

// Handles what is queued as the event loop would (a new size's
// ConfigureNotify and Expose, the snapshot copies' answers), repainting
// after each event the window takes.
inline void settle(Display* d) {
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (dispatch_event(e)) repaint_window();
        XSync(d, False);
    }
}

// A window of this size at (0, 0), mapped, with this background pixel and
// event mask, and the main window built in it.
inline Window map_main_window(Display* d, int width, int height, unsigned long background,
                              long event_mask) {
    const int s = DefaultScreen(d);
    const Window window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, unsigned(width),
                                              unsigned(height), 0, BlackPixel(d, s), background);
    XSelectInput(d, window, event_mask | StructureNotifyMask);
    XMapWindow(d, window);
    XEvent e;
    do XWindowEvent(d, window, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    build_main_window(d, window, s, XInternAtom(d, "WM_DELETE_WINDOW", False));
    return window;
}

// Back to the start state: the controller detached from the window, no
// theme, no cached sprite; the display closed and forgotten.
inline void close_main_window(Display* d) {
    set_watch_view(WatchView{});
    app_options.theme = nullptr;
    current_theme = nullptr;
    style_metrics = default_style_metrics;
    clear_sprite_cache();
    if (d) XCloseDisplay(d);
    main_window.display = nullptr;
}
