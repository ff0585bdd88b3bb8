// SPDX-License-Identifier: MIT
// What the in-process main-window tests share: a fresh start (theme,
// caches, styles), the main window built in a new mapped window, the
// event loop's handling of what is queued, and the way back.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/watch.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

namespace mw {

// The theme (null: none) as the option parser leaves it, with nothing of
// an earlier build left: no cached text, sprite or style (the font and
// pixel caches are keyed by the Display pointer, which a new connection
// may reuse). The window's shape state and retained frame start afresh in
// build_main_window. Call before the display is opened.
inline void start_fresh(const char* theme_name) {
    reset_text_caches_for_testing();
    clear_sprite_cache();
    main_window.context.styles.clear();
    const Theme* theme = theme_name ? find_theme(theme_name) : nullptr;
    app_options.theme = theme;
    current_theme = theme;
    style_metrics = default_style_metrics;
    apply_theme_style(theme);
}

// A window of this size at (0, 0), mapped, with this background pixel and
// event mask, and the main window built in it.
inline Window build_in_new_window(Display* d, int width, int height, unsigned long background,
                                  long event_mask) {
    const int s = DefaultScreen(d);
    const Window window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, unsigned(width),
                                              unsigned(height), 0, BlackPixel(d, s), background);
    XSelectInput(d, window, event_mask | StructureNotifyMask);
    XMapWindow(d, window);
    XEvent e;
    do XWindowEvent(d, window, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    build_main_window(d, window, s, intern_window_protocols(d));
    return window;
}

// Handles everything queued (the Expose of the mapping, the answers to
// the snapshot copies, a new size) with the event loop's turns, with a
// round trip after each event.
inline void settle(Display* d) {
    XSync(d, False);
    while (routed_event(loop_turn(d, 0))) XSync(d, False);
}

// Runs the action with standard output on /dev/null: the example data's
// tables would flood the test's output.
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

// Back to the start state: the controller detached from the window, no
// theme, no cached sprite; the display closed and forgotten.
inline void finish(Display* d) {
    set_watch_view(WatchView{});
    app_options.theme = nullptr;
    current_theme = nullptr;
    style_metrics = default_style_metrics;
    clear_sprite_cache();
    if (d) XCloseDisplay(d);
    main_window.display = nullptr;
}

}  // namespace mw
