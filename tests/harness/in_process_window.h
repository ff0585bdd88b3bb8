// The main window run in the test's own process: a theme selected as the
// option parser would, the event loop's handling of what is queued, and
// actions whose standard-output reports are kept out of the test's log.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/main_window.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

// The theme of that name (null: none) with its style metrics, and no
// cached shape or text of an earlier test.
inline void select_main_theme(const char* name) {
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
