// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "app/main_styles.h"
#include "app/watch.h"
#include "app/watch_view.h"
#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/color.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/x_error_trap.h"
#include "toolkit/widgets/graph_view.h"

MainWindow main_window;

namespace {

// ---- construction

struct Place {
    int x, y, width, height;
};

template <class Kind>
Kind& create(std::optional<Kind>& slot, Place p) {
    MainWindow& w = main_window;
    return slot.emplace(w.display, w.screen, w.window, w.context.gc, &w.context, p.x, p.y, p.width,
                        p.height);
}

Label& create_label(std::optional<Label>& slot, Place p, std::string_view text) {
    Label& label = create(slot, p);
    set_text(label, text);
    return label;
}

Entry& create_entry(std::optional<Entry>& slot, Place p, std::string_view text) {
    Entry& entry = create(slot, p);
    set_text(entry, text);
    entry.placeholder.clear();
    return entry;
}

Button& create_button(std::optional<Button>& slot, Place p, std::string_view caption,
                      void (*action)()) {
    Button& button = create(slot, p);
    button.text = caption;
    button.on_click = [action] { action(); };
    return button;
}

void create_widgets() {
    MainWindow& w = main_window;
    create_label(w.title_label, {20, 12, 920, 26}, "ravelmon -- slab allocator top consumers");
    create_label(w.status_label, {20, 40, 920, 26}, "starting live watch...");
    create_label(w.top_cache_label, {20, 68, 920, 26}, "");
    // The constructor's demonstration series go; its labels stay until the
    // first view update.
    clear_series(create(w.graph, {20, 100, 920, 190}));
    set_cache_columns(create(w.cache_list, {20, 300, 920, 230}));
    create_label(w.top_caption, {20, 545, 45, 34}, "Top:");
    create_entry(w.top_entry, {70, 545, 60, 34}, "15");
    create_label(w.min_kb_caption, {140, 545, 60, 34}, "Min KB:");
    create_entry(w.min_kb_entry, {205, 545, 60, 34}, "0");
    create_button(w.refresh_button, {280, 545, 100, 34}, "Refresh", refresh_watch);
    create_button(w.stop_button, {390, 545, 80, 34}, "Stop", stop_watch);
    create_button(w.example_button, {480, 545, 180, 34}, "Show example data", show_example_data);
    create_button(w.selftest_button, {670, 545, 165, 34}, "Run selftest", run_selftest);
    create_label(w.summary_label, {20, 600, 920, 28}, "");
}

void apply_theme_colors() {
    const Theme* theme = app_options.theme;
    if (theme == nullptr) return;
    auto slot = [theme](int s) { return to_rgb(theme->colors[s]); };
    MainWindow& w = main_window;
    w.top_entry->fill_color = slot(slot_surface);
    w.min_kb_entry->fill_color = slot(slot_surface);
    apply_list_theme(*w.cache_list, theme);
    w.graph->plot_color = slot(slot_background);
    w.graph->grid_color = slot(slot_border);
    w.graph->axis_color = slot(slot_muted);
}

// An area where the controller changed what a widget shows, for
// repaint_changed. A band that meets another one above or below it with
// the same sides joins it (a run of changed rows is one area); once the
// areas are all taken, the one that grows least takes it in.
void note_change(const Rect& area) {
    MainWindow& w = main_window;
    if (area.empty()) return;
    for (int i = 0; i < w.change_count; ++i) {
        Rect& c = w.changes[i];
        if (c.contains(area)) return;
        if (c.x0 == area.x0 && c.x1 == area.x1 && area.y0 <= c.y1 && area.y1 >= c.y0) {
            c = united(c, area);
            return;
        }
    }
    if (w.change_count < MainWindow::max_changes) {
        w.changes[w.change_count++] = area;
        return;
    }
    int best = 0;
    long least = -1;
    for (int i = 0; i < w.change_count; ++i) {
        const long growth = united(w.changes[i], area).area() - w.changes[i].area();
        if (least < 0 || growth < least) best = i, least = growth;
    }
    w.changes[best] = united(w.changes[best], area);
}

// A label's text area as last worked out, for the text it had then. A
// sample asks for it several times (the old and new line, what each
// widget covers), and it changes only with the text or after an event
// (a new size, style or state).
struct TextAreaMemo {
    const Label* label = nullptr;
    std::string text;
    unsigned long events = 0;  // MainWindow::events_seen when worked out
    Rect area;
};
TextAreaMemo text_area_memos[MainWindow::widget_count];

Rect label_text_area(const Label& label) {
    TextAreaMemo* slot = nullptr;
    for (TextAreaMemo& m : text_area_memos) {
        if (m.label == &label) {
            if (m.events == main_window.events_seen && m.text == label.text) return m.area;
            slot = &m;
            break;
        }
        if (m.label == nullptr && slot == nullptr) slot = &m;
    }
    const Rect area = text_area(label);
    if (slot != nullptr) {
        slot->label = &label;
        slot->text.assign(label.text);
        slot->events = main_window.events_seen;
        slot->area = area;
    }
    return area;
}

// A new text changes the line where the old one was drawn and where the
// new one is; a sample's new line, only between what starts and ends it
// as before (most often the digits of a count).
void show_line(Label& label, std::string_view text) {
    if (label.text == text) return;
    if (const std::optional<Rect> span = text_change_span(label, text)) {
        set_text(label, text);
        note_change(*span);
        return;
    }
    const Rect before = label_text_area(label);
    set_text(label, text);
    const Rect after = label_text_area(label);
    note_change(covering(before, after));
}

// New series change the graph where its lines, its legend and its x
// labels were and are; all of it once the grid or the plot moved.
void show_new_series(Graph& graph, const WatchState& state) {
    MainWindow& w = main_window;
    const GraphFootprint before =
        w.graph_shown_after == w.events_seen ? w.graph_shown : graph_footprint(graph);
    show_graph(graph, state);
    w.graph_shown = graph_footprint(graph);
    w.graph_shown_after = w.events_seen;
    Rect areas[GraphFootprint::max_changes];
    const int count = graph_changes(graph, before, w.graph_shown, areas);
    for (int i = 0; i < count; ++i) note_change(areas[i]);
}

// The rows' new texts written over the old ones, cell by cell, as in
// show_rows, where only the texts change. One area from the first changed
// cell to the last, over the rows that changed: a row's numbers change far
// more often than its name, and its bar only when it grows or shrinks.
void show_new_cells(ListView& list, const WatchState& state) {
    static ListRow cells;  // its strings keep their storage
    Rect changed{};
    for (std::size_t r = 0; r < list.rows.size(); ++r) {
        write_row_cells(state.rows[r], cells);
        ListRow& now = list.rows[r];
        const int row = static_cast<int>(r);
        if (now.size() != cells.size()) {
            now = cells;
            changed = covering(changed, report_row_area(list, row));
            continue;
        }
        for (std::size_t c = 0; c < now.size(); ++c) {
            if (now[c] == cells[c]) continue;
            now[c] = cells[c];
            if (c < list.columns.size())
                changed = covering(changed, report_cell_area(list, row, static_cast<int>(c)));
        }
    }
    note_change(changed);
}

// New rows change the list where a cell shows another text than before;
// anywhere once the rows moved, came or went (show_rows starts them at
// the first row) or the columns changed.
void show_new_rows(ListView& list, const WatchState& state) {
    if (list.view_style == list_report && shows_rows_like(list, state)) {
        show_new_cells(list, state);
        return;
    }
    show_rows(list, state);
    note_change(bounds(list));
}

// The controller's view on these widgets. They live as long as the
// process, so the callables name them through the one main window.
void connect_controller() {
    WatchView view;
    view.show_status = [](std::string_view text) { show_line(*main_window.status_label, text); };
    view.show_top_cache = [](std::string_view text) {
        show_line(*main_window.top_cache_label, text);
    };
    view.show_summary = [](std::string_view text) { show_line(*main_window.summary_label, text); };
    view.show_graph = [](const WatchState& state) { show_new_series(*main_window.graph, state); };
    view.show_rows = [](const WatchState& state) { show_new_rows(*main_window.cache_list, state); };
    view.top_text = [] { return std::string_view(main_window.top_entry->text); };
    view.min_kb_text = [] { return std::string_view(main_window.min_kb_entry->text); };
    view.repaint = repaint_window;
    set_watch_view(std::move(view));
}

// ---- routing

// The four buttons in the order every chain offers them an event.
template <class F>
bool first_button(F&& offer) {
    MainWindow& w = main_window;
    for (std::optional<Button>* b :
         {&w.refresh_button, &w.stop_button, &w.example_button, &w.selftest_button}) {
        if (*b && offer(**b)) return true;
    }
    return false;
}

bool on_key(XKeyEvent& e) {
    MainWindow& w = main_window;
    char chars[32] = {};
    KeySym keysym = NoSymbol;
    const int n = XLookupString(&e, chars, 31, &keysym, nullptr);
    chars[n > 0 ? n : 0] = '\0';

    bool entry_took = false;
    if (w.keyboard_entry != nullptr && key(*w.keyboard_entry, keysym, chars)) {
        update_view();
        entry_took = true;
    }
    if (first_button([keysym](Button& b) { return key(b, keysym); })) return true;
    if (entry_took) return true;
    if (key(*w.graph, keysym)) return true;
    return step_selection(*w.cache_list, keysym);
}

bool on_button_press(const XButtonEvent& e) {
    MainWindow& w = main_window;
    const int x = e.x, y = e.y, b = static_cast<int>(e.button);
    if (first_button([&](Button& button) { return press(button, x, y, b); })) return true;
    for (std::optional<Entry>* entry : {&w.top_entry, &w.min_kb_entry}) {
        if (press(**entry, x, y, b)) {
            w.keyboard_entry = &**entry;
            return true;
        }
    }
    if (press(*w.graph, x, y, b)) return true;
    return press(*w.cache_list, x, y, b);
}

bool on_button_release(const XButtonEvent& e) {
    MainWindow& w = main_window;
    const int x = e.x, y = e.y, b = static_cast<int>(e.button);
    if (first_button([&](Button& button) { return release(button, x, y, b); })) return true;
    if (b != 1) return false;
    if (w.top_entry->dragging) {
        end_drag(*w.top_entry);
    } else if (w.min_kb_entry->dragging) {
        end_drag(*w.min_kb_entry);
    } else if (w.graph->dragging) {
        end_drag(*w.graph);
    } else {
        return false;
    }
    return true;
}

void apply_motion(int x, int y) {
    MainWindow& w = main_window;
    if (w.top_entry->dragging) {
        drag_to(*w.top_entry, x);
    } else if (w.min_kb_entry->dragging) {
        drag_to(*w.min_kb_entry, x);
    } else {
        motion(*w.graph, x, y);
    }
}

// The events take_event tells the frame, under the display lock: the
// ones a screenshot must find either queued or told.
bool told_when_taken(const XEvent& e) { return e.type == VisibilityNotify || e.type == UnmapNotify; }

// Events that may sit between two queued motions without ending the run:
// they only tell the retained frame about the window and its copies, and
// the routing would answer them "not handled" anyway.
bool retained_frame_only(const XEvent& e) {
    switch (e.type) {
        case NoExpose:
        case GraphicsExpose:
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case VisibilityNotify:
        case ReparentNotify: return true;
        default: return false;
    }
}

// Takes the motion and every motion queued right behind it. The graph's
// drag step depends on its left margin, which a repaint between two
// motions would have recomputed from the panned view: so it is
// recomputed here the same way, and the run ends exactly where handling
// each motion with its own repaint would.
bool on_motion(const XMotionEvent& first) {
    MainWindow& w = main_window;
    apply_motion(first.x, first.y);
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (retained_frame_only(next)) {
            take_event(w.display, next);
            if (!told_when_taken(next)) note_frame_event(main_window.context.frame, next);
            continue;
        }
        if (next.type != MotionNotify || next.xmotion.window != first.window) break;
        XNextEvent(w.display, &next);
        Graph& g = *w.graph;
        if (g.dragging)
            g.left_margin = left_margin_for(g, y_ticks(value_range(g)), draw_style(g).font);
        apply_motion(next.xmotion.x, next.xmotion.y);
    }
    return true;
}

// Drops the Expose events queued right behind this one: all were
// generated before the requests we send next, so a full repaint, or a copy
// of the whole retained frame, covers them as well. Only the run at the
// head of the queue: an Expose behind a ConfigureNotify may belong to a
// new size the frame does not have. Taken before the copy or repaint that
// serves them: one read later could bring an Expose for damage done after
// that copy, which it does not cover.
void drop_queued_exposes() {
    MainWindow& w = main_window;
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (next.type != Expose || next.xexpose.window != w.window) return;
        XNextEvent(w.display, &next);
    }
}

bool on_expose(const XExposeEvent& e) {
    MainWindow& w = main_window;
    // In the retained mode one copy of the whole frame serves a storm of
    // them (a window mapped and unmapped over ours); should the frame not
    // serve it, the repaint that follows covers them all the same. The
    // dirty mode copies each one's own rectangle.
    if (render_mode() == RenderMode::retained) drop_queued_exposes();
    if (serve_expose(w.context.frame, w.display, w.window, e.x, e.y, e.width, e.height))
        return false;
    // Without this a series of them would repaint once each while the new
    // snapshot awaits its answer.
    drop_queued_exposes();
    return true;
}

// Whether the message is a sync message. The program interns the atom
// with its others at start-up; a window built without it (by a test) looks
// it up, never creating it, at each client message until a sender has
// named it.
// Not skipped for a message whose first item reads as WM_DELETE_WINDOW:
// a sync's number may read so too, and must not close the window.
bool is_sync_message(const XClientMessageEvent& e) {
    MainWindow& w = main_window;
    if (w.sync_message == 0) w.sync_message = XInternAtom(w.display, sync_message_name, True);
    return w.sync_message != 0 && e.message_type == w.sync_message && e.format == 32;
}

// Takes the sync messages queued right behind this one; the number of
// the last. Nothing lies between them, so its answer says all that
// theirs would.
long last_queued_sync(const XClientMessageEvent& first) {
    MainWindow& w = main_window;
    long number = first.data.l[0];
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (next.type != ClientMessage || !is_sync_message(next.xclient)) break;
        take_event(w.display, next);
        number = next.xclient.data.l[0];
    }
    return number;
}

// Everything queued before the message has been routed, and repainted if
// it was handled; the property change follows those requests, so its
// PropertyNotify reaches the sender after their drawing is done.
void answer_sync(long number) {
    MainWindow& w = main_window;
    XChangeProperty(w.display, w.window, w.sync_message, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&number), 1);
    XFlush(w.display);
}

// Another client destroyed the window: nothing can be drawn any more.
// What the server says, not a copy another client sent (send_event).
bool on_destroy(const XDestroyWindowEvent& e) {
    if (!e.send_event && e.window == main_window.window) note_own_window_destroyed();
    return false;
}

bool on_client_message(const XClientMessageEvent& e) {
    MainWindow& w = main_window;
    if (is_sync_message(e)) {
        answer_sync(last_queued_sync(e));
        return false;
    }
    if (answer_ping(w.display, RootWindow(w.display, w.screen), w.protocols, e)) return false;
    if (is_close_request(w.protocols, e)) w.close_requested = true;
    return false;
}

// ---- repaint

// Areas whose text changes between repaints: cleared to the background
// before drawing, without generating Expose.
constexpr Place cleared_areas[] = {
    {20, 40, 920, 26},   // status line
    {20, 68, 920, 26},   // top cache line
    {20, 600, 920, 28},  // summary line
    {70, 545, 60, 34},   // "Top:" entry
    {205, 545, 60, 34},  // "Min KB:" entry
};

// The widgets in the order every repaint draws them: how to draw one,
// its rectangle (empty until it is built), whether it draws shaded
// shapes (whose shadows reach past the rectangle and blend over what lies
// there), and whether the repaint flushes after it (before and after the
// graph and the list, which send the most, so that the server draws one
// while the program works out the next; the small ones share a flush).
struct Drawn {
    void (*draw)();
    Rect (*area)();
    Rect (*ink)();  // what it draws past its rectangle besides shadows
    bool shaded;
    bool flush_after;
};

// A line's text may reach past the label's rectangle.
Rect ink_of(const Label& label) { return label_text_area(label); }
Rect ink_of(const Widget&) { return {}; }

template <class Kind, std::optional<Kind> MainWindow::*slot>
constexpr Drawn drawn(bool shaded, bool flush_after = false) {
    return Drawn{[] {
                     if (main_window.*slot) draw(*(main_window.*slot));
                 },
                 []() -> Rect { return main_window.*slot ? bounds(*(main_window.*slot)) : Rect{}; },
                 []() -> Rect { return main_window.*slot ? ink_of(*(main_window.*slot)) : Rect{}; },
                 shaded, flush_after};
}

constexpr Drawn drawing_order[] = {
    drawn<Label, &MainWindow::title_label>(false),
    drawn<Label, &MainWindow::status_label>(false),
    drawn<Label, &MainWindow::top_cache_label>(false, true),
    drawn<Graph, &MainWindow::graph>(true, true),
    drawn<ListView, &MainWindow::cache_list>(true, true),
    drawn<Label, &MainWindow::top_caption>(false),
    drawn<Entry, &MainWindow::top_entry>(true),
    drawn<Label, &MainWindow::min_kb_caption>(false),
    drawn<Entry, &MainWindow::min_kb_entry>(true),
    drawn<Button, &MainWindow::refresh_button>(true),
    drawn<Button, &MainWindow::stop_button>(true),
    drawn<Button, &MainWindow::example_button>(true),
    drawn<Button, &MainWindow::selftest_button>(true),
    drawn<Label, &MainWindow::summary_label>(false, true),
};
static_assert(std::size(drawing_order) == MainWindow::widget_count);

// What a widget's drawing may cover: its rectangle, with the reach of the
// shadows of a shaded one and the ink of a label's text.
Rect covered_by(const Drawn& d) {
    Rect r = d.area();
    if (r.empty()) return r;
    if (d.shaded) r = widened(r, shape_reach());
    return covering(r, d.ink());
}

// The box every repaint draws in: the widgets' rectangles with the reach
// of their shadows. The layout is fixed, so whatever the window's size,
// the rest of it only ever shows the background.
Rect drawn_box() {
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const Drawn& d : drawing_order) {
        if (const Rect r = d.area(); !r.empty()) box = united(box, r);
    }
    for (const Place& area : cleared_areas)
        box = united(box, Rect::sized(area.x, area.y, area.width, area.height));
    return widened(box, shape_reach());
}

}  // namespace

// The theme's background, each 8-bit channel widened by 257; white
// without a theme or when the colour cannot be allocated.
unsigned long main_window_background(Display* display, int screen) {
    if (app_options.theme == nullptr) return WhitePixel(display, screen);
    const ThemeColor c = app_options.theme->colors[slot_background];
    XColor color{};
    color.red = static_cast<unsigned short>(c.red * 257);
    color.green = static_cast<unsigned short>(c.green * 257);
    color.blue = static_cast<unsigned short>(c.blue * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!alloc_color(display, screen, color)) return WhitePixel(display, screen);
    return color.pixel;
}

void build_main_window(Display* display, Window window, int screen,
                       const WindowProtocols& protocols) {
    MainWindow& w = main_window;
    w.display = display;
    w.window = window;
    w.screen = screen;
    w.protocols = protocols;
    w.sync_message = protocols.own_message;  // an atom of this display, or 0
    RenderContext& context = w.context;
    context.display = display;
    context.window = window;
    context.screen = screen;
    context.gc = DefaultGC(display, screen);
    context.current = 0;
    // A new window: nothing its shapes or its frame kept of another.
    context.shapes = ShapeState{};
    reset_frame(context.frame);
    // What clearing leaves, below everything a repaint draws.
    set_window_background(context.shapes, window, main_window_background(display, screen));
    load_main_styles(context, app_options.theme);
    create_widgets();
    apply_theme_colors();
    w.keyboard_entry = &*w.top_entry;
    w.change_count = 0;
    w.all_changed = true;
    ++w.events_seen;  // new widgets, perhaps where the old ones were
    w.shape_marks_known = false;
    connect_controller();
}

void take_event(Display* display, XEvent& event) {
    XLockDisplay(display);
    XNextEvent(display, &event);
    if (told_when_taken(event)) note_frame_event(main_window.context.frame, event);
    XUnlockDisplay(display);
}

bool dispatch_event(XEvent& event) {
    if (!main_window.top_entry) return false;  // nothing built yet
    // Input may change any widget, and the window's own events its
    // size or what it shows; the answers to the frame's copies and the
    // client messages change neither.
    if (event.type != NoExpose && event.type != GraphicsExpose && event.type != ClientMessage &&
        event.type != VisibilityNotify) {
        main_window.all_changed = true;
        ++main_window.events_seen;
    }
    switch (event.type) {
        case KeyPress: return on_key(event.xkey);
        case ButtonPress: return on_button_press(event.xbutton);
        case ButtonRelease: return on_button_release(event.xbutton);
        case MotionNotify: return on_motion(event.xmotion);
        case Expose: return on_expose(event.xexpose);
        case ClientMessage: return on_client_message(event.xclient);
        case DestroyNotify: return on_destroy(event.xdestroywindow);
        default:
            // Once is all: a second "unobscured" would read as the window
            // uncovered again after a time hidden.
            if (!told_when_taken(event)) note_frame_event(main_window.context.frame, event);
            return false;
    }
}

namespace {

using Skipped = bool[MainWindow::widget_count];

// Keeps the records of the skipped widgets' shapes, in the order they
// lie in the tables (a limited repaint moved the ones it kept to the
// front), and marks where they now lie.
bool keep_skipped_records(const Skipped& skip) {
    MainWindow& w = main_window;
    if (!w.shape_marks_known) return false;
    int order[MainWindow::widget_count];
    int count = 0;
    for (int i = 0; i < MainWindow::widget_count; ++i) {
        const ShapeMark* m = w.shape_marks[i];
        if (!skip[i]) continue;
        if (m[0].rings == m[1].rings && m[0].boxes == m[1].boxes) {
            w.shape_marks[i][0] = w.shape_marks[i][1] = ShapeMark{};  // none to keep
            continue;
        }
        order[count++] = i;
    }
    for (int k = 1; k < count; ++k) {  // by where each range starts: a few, nearly in order
        for (int j = k; j > 0 && w.shape_marks[order[j]][0].boxes <
                                     w.shape_marks[order[j - 1]][0].boxes;
             --j)
            std::swap(order[j], order[j - 1]);
    }
    ShapeMark from[MainWindow::widget_count][2], kept[MainWindow::widget_count][2];
    for (int k = 0; k < count; ++k) std::copy_n(w.shape_marks[order[k]], 2, from[k]);
    if (!keep_shape_records(w.context.shapes, from, count, kept)) return false;
    for (int k = 0; k < count; ++k) std::copy_n(kept[k], 2, w.shape_marks[order[k]]);
    return true;
}

// Everything a repaint draws, in its fixed order, inside its scope, less
// the widgets `skip` leaves out (null: none), whose shapes' records of the
// last repaint are kept instead. The records of each widget's shapes are
// marked for the next repaint.
void draw_window(const Skipped* skip) {
    MainWindow& w = main_window;
    ShapeState& shapes = w.context.shapes;
    // What the last repaint's shadows blended into, so that they
    // blend over the background again rather than over themselves.
    clear_shape_rings(shapes, w.display, w.window);
    if (skip != nullptr && !keep_skipped_records(*skip)) {
        skip = nullptr;  // nothing kept: every widget records its shapes again
    }
    for (const Place& area : cleared_areas) {
        clear_window_area(shapes, w.display, w.window,
                          Rect::sized(area.x, area.y, area.width, area.height));
    }
    // Widgets leave their flush to the repaint (end_draw). A limited one
    // sends little: its frame copy flushes it all at once, one write and
    // one wake-up of the server rather than four.
    const bool interleave = !repaint_limited(shapes);
    for (int i = 0; i < MainWindow::widget_count; ++i) {
        const Drawn& d = drawing_order[i];
        if (skip == nullptr || !(*skip)[i]) {
            w.shape_marks[i][0] = shape_mark(shapes);
            d.draw();
            w.shape_marks[i][1] = shape_mark(shapes);
        }
        if (d.flush_after && interleave) XFlush(w.display);
    }
    w.shape_marks_known = true;
}

bool reaches_change(const Rect& area) {
    const MainWindow& w = main_window;
    for (int i = 0; i < w.change_count; ++i) {
        if (!intersect(area, w.changes[i]).empty()) return true;
    }
    return false;
}

// The widgets a repaint limited to the changed areas leaves out: those
// that cover none of them, and under which no shaded widget drawn after
// them blends (its shapes would blend over what they left out).
void choose_skipped(Skipped& skip) {
    Rect covers[MainWindow::widget_count];
    bool drawing[MainWindow::widget_count];
    for (int i = MainWindow::widget_count - 1; i >= 0; --i) {
        covers[i] = covered_by(drawing_order[i]);
        bool drawn = reaches_change(covers[i]);
        for (int j = i + 1; j < MainWindow::widget_count && !drawn; ++j) {
            drawn = drawing[j] && drawing_order[j].shaded &&
                    !intersect(covers[j], covers[i]).empty();
        }
        drawing[i] = drawn;
        skip[i] = !drawn;
    }
}

}  // namespace

void repaint_window() {
    MainWindow& w = main_window;
    if (w.display == nullptr) return;
    {
        // Everything drawn in here shares one query of the window's size.
        RepaintScope scope(w.context.shapes, w.context.frame);
        draw_window(nullptr);
    }
    w.change_count = 0;
    w.all_changed = false;
    const Rect drawn = drawn_box();
    retain_frame(w.context.frame, w.display, w.window, drawn.x0, drawn.y0, drawn.x1, drawn.y1);
}

// A sample changes the text lines, the graph and the rows of the list:
// their contents, never how they are framed or shaded, so every pixel it
// changes lies within the areas noted as they were given (a line's old
// and new text, the graph's rectangle, a changed row's band). The repaint
// sends only what falls in those areas and copies only them into the
// frame. It draws every widget that reaches into them, as a whole repaint
// would (their shapes blend over the same layers), and leaves out the
// others (the buttons, the entries, the title, and the rows that stayed)
// unless a shaded widget drawn after them blends over them.
void repaint_changed() {
    MainWindow& w = main_window;
    if (w.display == nullptr) return;
    if (w.all_changed) {
        repaint_window();
        return;
    }
    if (w.change_count == 0) return;  // the window shows it all already
    bool limited = false;
    {
        RepaintScope scope(w.context.shapes, w.context.frame);
        limited = limit_repaint(w.context.shapes, w.display, w.context.gc, w.changes,
                                w.change_count);
        Skipped skip{};
        if (limited) choose_skipped(skip);
        draw_window(limited ? &skip : nullptr);
    }
    if (limited) {
        retain_frame_areas(w.context.frame, w.display, w.window, w.changes, w.change_count);
    } else {
        const Rect drawn = drawn_box();
        retain_frame(w.context.frame, w.display, w.window, drawn.x0, drawn.y0, drawn.x1, drawn.y1);
    }
    XFlush(w.display);  // nothing left to send once the frame's copy went
    w.change_count = 0;
}
