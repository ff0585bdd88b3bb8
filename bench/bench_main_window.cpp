// SPDX-License-Identifier: MIT
#include "bench_main_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/slabinfo.h"
#include "app/watch.h"
#include "bench_support.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/style_metrics.h"

namespace bench {

// Flushing first sends text already buffered to the real output; descriptor 1 is then duplicated
// into saved_ so that the destructor can put it back.
StdoutToNull::StdoutToNull() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
}

// The flush must come before the dup2, or text buffered during this object's life would reach the
// restored output.
StdoutToNull::~StdoutToNull() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

// A count of zero still passes as readable; only a negative result fails. The table is released
// either way.
bool live_file_readable() {
    SlabEntry* probe = nullptr;
    const bool readable = read_slabinfo(&probe) >= 0;
    free_slab_table(probe);
    return readable;
}

void drain(Display* d) {
    while (routed_event(loop_turn(d, 0))) {
    }
}

Window build_main_window_for(const char* theme_name, Display* d, int width, int height) {
    const Theme* theme = theme_name ? find_theme(theme_name) : nullptr;
    app_options.theme = theme;
    current_theme = theme;
    // Metrics go back to the defaults before the theme is applied, so an earlier build's theme
    // leaves nothing behind, even when theme is null.
    style_metrics = default_style_metrics;
    apply_theme_style(theme);

    MainWindow& w = main_window;
    w.context.styles.clear();  // build_main_window makes every widget afresh

    const Rgb bg = theme ? to_rgb(theme->colors[slot_background]) : Rgb{255, 255, 255};
    // Packs eight bits per channel, red highest: white (255, 255, 255) becomes 0xFFFFFF.
    const unsigned long pixel = (unsigned long)(bg.red << 16 | bg.green << 8 | bg.blue);
    const Window window = map_filled_window(d, 0, 0, width, height, pixel);
    XSetWindowBackground(d, window, pixel);
    XSelectInput(d, window,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask);
    build_main_window(w, d, window, DefaultScreen(d), intern_window_protocols(d));
    serve_expose(w.context.frame, d, window, 0, 0, width, height);  // as the first Expose does
    quietly(show_example_data);
    // Each round syncs before draining, so events caused by that repaint are already queued when
    // drain looks.
    for (int i = 0; i < 3; ++i) {
        repaint_window();
        XSync(d, False);
        drain(d);
    }
    return window;
}

void repaint_whole() {
    forget_shown(main_window.context);
    repaint_window();
}

}  // namespace bench
