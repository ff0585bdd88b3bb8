// SPDX-License-Identifier: MIT
// The main window: its drawing context and styles, the fourteen widgets at
// their fixed places, event routing and the full repaint.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "framework/window_props.h"
#include "toolkit/render/context.h"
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

    // In creation order; empty until build_main_window.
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

    // What changed since the last repaint, for repaint_changed: the
    // areas where the controller gave the widgets new contents (a text
    // line, the graph, the rows of the list that differ), or anything at
    // all (`all_changed`): until the first repaint, and once an event has
    // reached the widgets or the window. The last area takes in whatever
    // does not fit.
    static constexpr int max_changes = 16;
    Rect changes[max_changes];
    int change_count = 0;
    bool all_changed = true;
    // Counts the events that reached the widgets or the window, and new
    // widgets: what was worked out from them before may be out of date.
    unsigned long events_seen = 0;
    // The graph's footprint as the controller's last new series left it,
    // and events_seen then: while no event has come since, the next
    // series change the graph from there.
    GraphFootprint graph_shown;
    unsigned long graph_shown_after = ~0ul;
    // Where each widget's shapes were recorded by the repaint that last
    // drew it (see keep_shape_records), in drawing order.
    static constexpr int widget_count = 14;
    ShapeMark shape_marks[widget_count][2];
    bool shape_marks_known = false;
};

extern MainWindow main_window;

// The window background the theme asks for (see main_window.cpp); the
// window is made with it, and its shapes blend over it.
unsigned long main_window_background(Display* display, int screen);

// Builds the drawing context with its two styles, then the widgets, and
// points the controller at them. Called once, after the window is mapped.
void build_main_window(Display* display, Window window, int screen,
                       const WindowProtocols& protocols);

// Takes the next queued event (there must be one). A VisibilityNotify or
// UnmapNotify is told to the frame before the display lock is given back,
// so a screenshot, which holds the lock, finds each one either queued or
// already told (frame_still_uncovered).
void take_event(Display* display, XEvent& event);

// The sync messages' type, interned with the window's other atoms.
inline constexpr char sync_message_name[] = "_RAVELMON_SYNC";

// Routes one X event taken with take_event (which has told the frame of a
// VisibilityNotify or UnmapNotify already); true when it was handled (the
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
bool dispatch_event(XEvent& event);

// Clears the text areas, draws every widget in the fixed order, flushes,
// retains the frame.
void repaint_window();

// The repaint after a timed sample: only what the controller changed
// since the last repaint is sent to the window and copied into the
// retained frame, the rest of the window showing already what a whole
// repaint would draw there. A whole repaint when anything else may have
// changed.
void repaint_changed();
