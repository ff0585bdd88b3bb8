// SPDX-License-Identifier: MIT
#include "app/event_loop.h"

#include <sys/select.h>

#include <cerrno>

#include "app/main_window.h"
#include "app/watch.h"
#include "toolkit/render/x_error_trap.h"

namespace {

// A close request, or a window another client destroyed.
bool loop_over() { return main_window.close_requested || own_window_gone(); }

// Waits for X traffic for up to `seconds`. True on a quiet time-out; an
// interrupted wait (EINTR) or an error counts as a wake-up.
bool wait_quietly(Display* display, int seconds) {
    const int fd = ConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval timeout{seconds, 0};
    return select(fd + 1, &readable, nullptr, nullptr, &timeout) == 0;
}

}  // namespace

LoopTurn loop_turn(Display* display, int wait_seconds) {
    LoopTurn turn;
    if (!loop_over() && XPending(display) > 0) {
        take_event(display, turn.event);
        const bool handled = dispatch_event(main_window, turn.event);
        if (loop_over()) {
            turn.turn = Turn::over;
        } else if (handled) {
            repaint_window(main_window);
            turn.turn = Turn::handled;
        } else {
            turn.turn = Turn::routed;
        }
    } else if (loop_over()) {  // an error read on the way may have said so
        turn.turn = Turn::over;
    } else if (wait_seconds <= 0) {
        turn.turn = Turn::idle;
    } else if (!wait_quietly(display, wait_seconds)) {
        turn.turn = Turn::woken;
    } else if (!watch_state.sampling) {
        turn.turn = Turn::quiet;
    } else {
        take_timed_sample();
        turn.turn = Turn::sampled;
    }
    return turn;
}

void show_sample(SlabEntry* table, int count) {
    if (count >= 0) process_sample(table, count);
    update_view();
    repaint_changed();
}

void take_timed_sample() {
    SlabEntry* table = nullptr;
    const int count = read_slabinfo(&table);
    if (count < 0) {
        report_slabinfo_unavailable(errno);
    } else {
        // Written with the table, which flushes once it is printed.
        print_sample_separator();
    }
    show_sample(table, count);
    free_slab_table(table);
}
