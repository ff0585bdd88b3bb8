// SPDX-License-Identifier: MIT
// The main window: its drawing context and styles, the fourteen widgets at
// their fixed places, event routing and the full repaint. One table in
// main_window.cpp gives each widget its place, kind, drawing order and
// routing rank; creation, drawing and routing all follow it.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "framework/window_props.h"
#include "toolkit/render/context.h"
#include "toolkit/render/draw_ops.h"
#include "toolkit/render/shape_paint.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/graph_view.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

struct MainWindow {
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    WindowProtocols protocols;  // close and ping
    // The type of the sync message a test (or any client) may send: see
    // dispatch_event. Looked up when the first other ClientMessage comes.
    Atom sync_message = 0;
    RenderContext context;
    bool close_requested = false;

    // Empty until build_main_window; the table in main_window.cpp says
    // where each is, in what order they are made, drawn and offered events.
    std::optional<Label> title_label;
    std::optional<Label> status_label;
    std::optional<Label> top_cache_label;
    std::optional<Graph> graph;
    std::optional<ListView> cache_list;
    std::optional<Label> top_caption;
    std::optional<Entry> top_entry;
    std::optional<Label> min_kb_caption;
    std::optional<Entry> min_kb_entry;
    std::optional<Button> refresh_button;
    std::optional<Button> stop_button;
    std::optional<Button> example_button;
    std::optional<Button> selftest_button;
    std::optional<Label> summary_label;

    // The entry offered key presses: the last entry that took a press.
    Entry* keyboard_entry = nullptr;

    static constexpr int widget_count = 14;
};

// The program's one window. The calls below without a MainWindow work on
// it; the handlers take the window they work on.
extern MainWindow main_window;

// The window background the theme asks for (see main_window.cpp); the
// window is made with it, and its shapes blend over it.
unsigned long main_window_background(Display* display, int screen);

// Builds the drawing context with its two styles, then the widgets, and
// points the controller at them. Called once, after the window is mapped.
void build_main_window(MainWindow& w, Display* display, Window window, int screen,
                       const WindowProtocols& protocols);
void build_main_window(Display* display, Window window, int screen,
                       const WindowProtocols& protocols);

// Takes the next queued event (there must be one), under the display
// lock that the screenshot thread shares.
void take_event(Display* display, XEvent& event);

// The sync messages' type, interned with the window's other atoms.
inline constexpr char sync_message_name[] = "_RAVELMON_SYNC";

// Routes one X event taken with take_event; true when it was handled (the
// caller then repaints).
// A ClientMessage of type _RAVELMON_SYNC is answered by setting the
// window's _RAVELMON_SYNC property (CARDINAL) to its first data item:
// since events are routed in order and each handled one is repainted at
// once, the answer tells its sender that everything it caused before the
// message has been handled and drawn. The sync messages queued right
// behind it are taken with it and answered once, with the last one's
// number: a flood of them costs one answer, with no request or repaint
// per message to make the program fall behind and its queue grow.
// A window-manager ping (_NET_WM_PING) is answered at once. Only the
// server's own DestroyNotify of the window ends the program, not one that
// another client sent.
// A run of queued pointer motion is taken as one event: each motion is
// applied in turn, and the one repaint that follows shows where they led.
bool dispatch_event(MainWindow& w, XEvent& event);
bool dispatch_event(XEvent& event);

// Every repaint, whatever asked for it (a sample, an event, an Expose
// no frame served, the controller): the widgets' drawing in the fixed
// order is recorded, and only where it differs from what the window
// shows is it drawn (present_drawing, draw_ops.h) and copied into the
// retained frame.
void repaint_window(MainWindow& w);
void repaint_window();
// The same: the repaint after a timed sample.
void repaint_changed();
// A repaint that draws `areas` again besides what changed (a test's).
void repaint_window_areas(const Rect* areas, int count);
// Records the window's drawing into its context's next list and sends
// nothing, not even the difference: what a repaint costs before it draws
// (a benchmark's). Answers where the list draws.
Rect record_main_window();
