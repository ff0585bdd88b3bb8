// SPDX-License-Identifier: MIT
// One turn of the event loop: take what is queued, route it and repaint
// once, or wait for X traffic and take a timed sample when it stays quiet.
// main runs turns until the window is closed; the tests and benchmarks
// run the same turns to handle what is queued as the program would.
#pragma once

#include <X11/Xlib.h>

#include "app/slabinfo.h"

// What a turn did.
enum class Turn {
    handled,  // took an event and routed it, then repainted the window
    routed,   // took an event and routed it; nothing needed a repaint
    idle,     // nothing was waiting, and the turn was not to wait
    woken,    // waited and was woken by X traffic or a signal
    sampled,  // waited a quiet time and took a timed sample
    quiet,    // waited a quiet time with sampling stopped
    over,     // the window was closed or destroyed: no more turns
};

struct LoopTurn {
    Turn turn = Turn::idle;
    XEvent event{};  // the event taken (handled or routed; else type 0)
};

// Whether the turn took an event and the loop goes on.
inline bool routed_event(const LoopTurn& t) {
    return t.turn == Turn::handled || t.turn == Turn::routed;
}

// One turn. With nothing waiting, waits for X traffic for up to
// `wait_seconds` (0: no wait, the turn is idle); a wait that ends quiet
// takes a timed sample while sampling is on. An event is taken, routed
// and, when it was handled, repainted at once, so that a sync message
// answered later means that everything before it has been drawn.
LoopTurn loop_turn(Display* display, int wait_seconds);

// The controller's sample (a table read, or none when count < 0) shown:
// the view updated and what changed repainted.
void show_sample(SlabEntry* table, int count);

// A timed sample: read /proc/slabinfo, report, update the view, repaint.
void take_timed_sample();
