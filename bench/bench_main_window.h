// SPDX-License-Identifier: MIT
// What the main-window benchmarks share: the window as the program builds
// it on a given connection, with or without a theme, and the event loop's
// handling of what is queued.
#pragma once

#include <X11/Xlib.h>

namespace bench {

// Standard output goes to /dev/null while one lives: the program's
// tables would flood the benchmark's report.
class StdoutToNull {
public:
    StdoutToNull();
    ~StdoutToNull();
    StdoutToNull(const StdoutToNull&) = delete;
    StdoutToNull& operator=(const StdoutToNull&) = delete;

private:
    int saved_ = -1;
};

inline void quietly(void (*action)()) {
    StdoutToNull quiet;
    action();
}

// Takes every queued event as the event loop does: routed, and a repaint
// after each handled one (the snapshots' answers, mostly).
void drain(Display* display);

// A mapped window of this size at (0, 0) with the theme's background (or
// white), the main window built in it with that theme (null: none), the
// example data shown and its frame retained. Resets what an earlier build
// left (widgets, styles, the retained frame).
Window build_main_window_for(const char* theme_name, Display* display, int width = 960,
                             int height = 680);

// Whether the live /proc/slabinfo reads and scans here (it needs root).
bool live_file_readable();

// A whole repaint of the main window, as after an Expose no frame
// serves: a plain repaint draws only what changed.
void repaint_whole();

}  // namespace bench
