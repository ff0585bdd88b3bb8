// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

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

// ---- the table

struct Place {
    int x, y, width, height;
};

enum class Kind { label, graph, list, entry, button };

// Labels are offered no event.
constexpr int not_routed = -1;

// One widget of the window. The rows are in creation order; `draw_order`
// is its place in every repaint, `route_rank` its place in every routing
// chain (the four buttons, the two entries, the graph, the list).
struct WidgetRow {
    Kind kind;
    Place place;
    int draw_order;
    int route_rank;
    std::string_view content;    // a label's or entry's text, a button's caption
    void (*action)() = nullptr;  // a button's
    // The member that holds it: the one of these its kind names.
    std::optional<Label> MainWindow::*label = nullptr;
    std::optional<Graph> MainWindow::*graph = nullptr;
    std::optional<ListView> MainWindow::*list = nullptr;
    std::optional<Entry> MainWindow::*entry = nullptr;
    std::optional<Button> MainWindow::*button = nullptr;
};

template <class K>
struct KindOf;
template <>
struct KindOf<Label> {
    static constexpr Kind kind = Kind::label;
    static constexpr auto member = &WidgetRow::label;
};
template <>
struct KindOf<Graph> {
    static constexpr Kind kind = Kind::graph;
    static constexpr auto member = &WidgetRow::graph;
};
template <>
struct KindOf<ListView> {
    static constexpr Kind kind = Kind::list;
    static constexpr auto member = &WidgetRow::list;
};
template <>
struct KindOf<Entry> {
    static constexpr Kind kind = Kind::entry;
    static constexpr auto member = &WidgetRow::entry;
};
template <>
struct KindOf<Button> {
    static constexpr Kind kind = Kind::button;
    static constexpr auto member = &WidgetRow::button;
};

template <class K>
constexpr WidgetRow row(std::optional<K> MainWindow::*member, Place place, int draw_order,
                        int route_rank, std::string_view content = {}, void (*action)() = nullptr) {
    WidgetRow r{KindOf<K>::kind, place, draw_order, route_rank, content, action};
    r.*KindOf<K>::member = member;
    return r;
}

using W = MainWindow;
constexpr WidgetRow widget_table[] = {
    //  widget                place                draw  route        content
    row(&W::title_label,     {20, 12, 920, 26},    0, not_routed,
        "ravelmon -- slab allocator top consumers"),
    row(&W::status_label,    {20, 40, 920, 26},    1, not_routed, "starting live watch..."),
    row(&W::top_cache_label, {20, 68, 920, 26},    2, not_routed, ""),
    row(&W::graph,           {20, 100, 920, 190},  3, 6),
    row(&W::cache_list,      {20, 300, 920, 230},  4, 7),
    row(&W::top_caption,     {20, 545, 45, 34},    5, not_routed, "Top:"),
    row(&W::top_entry,       {70, 545, 60, 34},    6, 4, "15"),
    row(&W::min_kb_caption,  {140, 545, 60, 34},   7, not_routed, "Min KB:"),
    row(&W::min_kb_entry,    {205, 545, 60, 34},   8, 5, "0"),
    row(&W::refresh_button,  {280, 545, 100, 34},  9, 0, "Refresh", refresh_watch),
    row(&W::stop_button,     {390, 545, 80, 34},  10, 1, "Stop", stop_watch),
    row(&W::example_button,  {480, 545, 180, 34}, 11, 2, "Show example data", show_example_data),
    row(&W::selftest_button, {670, 545, 165, 34}, 12, 3, "Run selftest", run_selftest),
    row(&W::summary_label,   {20, 600, 920, 28},  13, not_routed, ""),
};
constexpr int table_size = static_cast<int>(std::size(widget_table));
static_assert(table_size == MainWindow::widget_count);

// The rows' indices by the rank `of` gives them, lowest first; `count`
// of them have one. Each rank from 0 up must be given once.
struct Order {
    std::array<int, table_size> rows{};
    int count = 0;
};

constexpr Order order_by(int WidgetRow::*of) {
    Order order;
    for (int rank = 0; rank < table_size; ++rank) {
        int found = -1;
        for (int i = 0; i < table_size; ++i) {
            if (widget_table[i].*of != rank) continue;
            if (found >= 0) throw "two widgets of one rank";
            found = i;
        }
        if (found < 0) break;
        order.rows[static_cast<std::size_t>(order.count++)] = found;
    }
    for (const WidgetRow& r : widget_table) {
        if (r.*of >= order.count && r.*of != not_routed) throw "a rank missing below another";
    }
    return order;
}

constexpr Order drawing_order = order_by(&WidgetRow::draw_order);
constexpr Order routing_order = order_by(&WidgetRow::route_rank);
static_assert(drawing_order.count == table_size, "every widget is drawn");

// Calls `f` with the member that holds the row's widget (empty until
// built), typed by its kind: the per-kind operations below are overloads.
template <class F>
decltype(auto) visit(MainWindow& w, const WidgetRow& r, F&& f) {
    switch (r.kind) {
        case Kind::label: return f(w.*r.label);
        case Kind::graph: return f(w.*r.graph);
        case Kind::list: return f(w.*r.list);
        case Kind::entry: return f(w.*r.entry);
        case Kind::button: break;
    }
    return f(w.*r.button);
}

// ---- construction, per kind

template <class K>
K& construct(MainWindow& w, std::optional<K>& slot, const WidgetRow& r) {
    const Place p = r.place;
    return slot.emplace(w.display, w.screen, w.window, w.context.gc, &w.context, p.x, p.y, p.width,
                        p.height);
}

void set_up(Label& label, const WidgetRow& r) { set_text(label, r.content); }

// The constructor's demonstration series go; its labels stay until the
// first view update.
void set_up(Graph& graph, const WidgetRow&) { clear_series(graph); }

void set_up(ListView& list, const WidgetRow&) { set_cache_columns(list); }

void set_up(Entry& entry, const WidgetRow& r) {
    set_text(entry, r.content);
    entry.placeholder.clear();
}

void set_up(Button& button, const WidgetRow& r) {
    button.text = r.content;
    button.on_click = [action = r.action] { action(); };
}

// The theme's colours, on the kinds that take any.
void apply_theme(Label&, const Theme&) {}
void apply_theme(Button&, const Theme&) {}  // they draw with the current style
void apply_theme(Entry& entry, const Theme& theme) {
    entry.fill_color = to_rgb(theme.colors[slot_surface]);
}
void apply_theme(ListView& list, const Theme& theme) { apply_list_theme(list, &theme); }
void apply_theme(Graph& graph, const Theme& theme) {
    graph.plot_color = to_rgb(theme.colors[slot_background]);
    graph.grid_color = to_rgb(theme.colors[slot_border]);
    graph.axis_color = to_rgb(theme.colors[slot_muted]);
}

void create_widgets(MainWindow& w) {
    const Theme* theme = app_options.theme;
    for (const WidgetRow& r : widget_table) {
        visit(w, r, [&](auto& slot) {
            auto& widget = construct(w, slot, r);
            set_up(widget, r);
            if (theme != nullptr) apply_theme(widget, *theme);
        });
    }
}

// A new text for a line; the repaint finds what it changed.
void show_line(Label& label, std::string_view text) {
    if (label.text != text) set_text(label, text);
}

// The rows' new texts written over the old ones, cell by cell, where
// show_rows would change only the texts: the rows keep their strings'
// storage, and a sample allocates nothing.
void show_new_rows(ListView& list, const WatchState& state) {
    if (list.view_style != list_report || !shows_rows_like(list, state)) {
        show_rows(list, state);
        return;
    }
    static ListRow cells;  // its strings keep their storage
    for (std::size_t r = 0; r < list.rows.size(); ++r) {
        write_row_cells(state.rows[r], cells);
        ListRow& now = list.rows[r];
        if (now.size() != cells.size()) {
            now = cells;
            continue;
        }
        for (std::size_t c = 0; c < now.size(); ++c) {
            if (now[c] != cells[c]) now[c] = cells[c];
        }
    }
}

// The controller's view on these widgets, which live as long as the
// window does.
void connect_controller(MainWindow& w) {
    MainWindow* m = &w;
    WatchView view;
    view.show_status = [m](std::string_view text) { show_line(*m->status_label, text); };
    view.show_top_cache = [m](std::string_view text) { show_line(*m->top_cache_label, text); };
    view.show_summary = [m](std::string_view text) { show_line(*m->summary_label, text); };
    view.show_graph = [m](const WatchState& state) { show_graph(*m->graph, state); };
    view.show_rows = [m](const WatchState& state) { show_new_rows(*m->cache_list, state); };
    view.top_text = [m] { return std::string_view(m->top_entry->text); };
    view.min_kb_text = [m] { return std::string_view(m->min_kb_entry->text); };
    view.repaint = [m] { repaint_window(*m); };
    set_watch_view(std::move(view));
}

// ---- routing, per kind

// Labels take nothing.
template <class Event>
bool offer(MainWindow&, Label&, const Event&) {
    return false;
}

// ButtonPress. An entry that takes one becomes the keyboard entry.
struct Press {
    int x, y, button;
};
bool offer(MainWindow&, Button& b, const Press& p) { return press(b, p.x, p.y, p.button); }
bool offer(MainWindow& w, Entry& e, const Press& p) {
    if (!press(e, p.x, p.y, p.button)) return false;
    w.keyboard_entry = &e;
    return true;
}
bool offer(MainWindow&, Graph& g, const Press& p) { return press(g, p.x, p.y, p.button); }
bool offer(MainWindow&, ListView& l, const Press& p) { return press(l, p.x, p.y, p.button); }

// ButtonRelease. A pressed button takes any; a drag ends with button 1.
struct Release {
    int x, y, button;
};
bool offer(MainWindow&, Button& b, const Release& r) { return release(b, r.x, r.y, r.button); }
template <class Dragged>
bool end_drag_with(Dragged& d, const Release& r) {
    if (r.button != 1 || !d.dragging) return false;
    end_drag(d);
    return true;
}
bool offer(MainWindow&, Entry& e, const Release& r) { return end_drag_with(e, r); }
bool offer(MainWindow&, Graph& g, const Release& r) { return end_drag_with(g, r); }
bool offer(MainWindow&, ListView&, const Release&) { return false; }

// KeyPress, after the keyboard entry was offered it: that entry, when it
// took the key, ends the chain after the buttons.
struct KeyOffer {
    KeySym keysym;
    const Entry* took;  // the keyboard entry, when it took the key
};
bool offer(MainWindow&, Button& b, const KeyOffer& k) { return key(b, k.keysym); }
bool offer(MainWindow&, Entry& e, const KeyOffer& k) { return k.took == &e; }
bool offer(MainWindow&, Graph& g, const KeyOffer& k) { return key(g, k.keysym); }
bool offer(MainWindow&, ListView& l, const KeyOffer& k) { return step_selection(l, k.keysym); }

// MotionNotify: a dragging entry moves its caret; else the graph hovers
// (and pans while dragging).
struct Motion {
    int x, y;
};
bool offer(MainWindow&, Button&, const Motion&) { return false; }
bool offer(MainWindow&, Entry& e, const Motion& m) {
    if (!e.dragging) return false;
    drag_to(e, m.x);
    return true;
}
bool offer(MainWindow&, Graph& g, const Motion& m) {
    motion(g, m.x, m.y);
    return true;
}
bool offer(MainWindow&, ListView&, const Motion&) { return false; }

// An event offered along the chain, in routing order; a kind that
// answers true took it and ends the chain.
template <class Event>
bool offer_in_routing_order(MainWindow& w, const Event& event) {
    for (int k = 0; k < routing_order.count; ++k) {
        const WidgetRow& r = widget_table[routing_order.rows[static_cast<std::size_t>(k)]];
        if (visit(w, r, [&](auto& slot) { return slot && offer(w, *slot, event); })) return true;
    }
    return false;
}

bool on_key(MainWindow& w, XKeyEvent& e) {
    char chars[32] = {};
    KeySym keysym = NoSymbol;
    const int n = XLookupString(&e, chars, 31, &keysym, nullptr);
    chars[n > 0 ? n : 0] = '\0';

    const Entry* took = nullptr;
    if (w.keyboard_entry != nullptr && key(*w.keyboard_entry, keysym, chars)) {
        update_view();
        took = w.keyboard_entry;
    }
    return offer_in_routing_order(w, KeyOffer{keysym, took});
}

bool on_button_press(MainWindow& w, const XButtonEvent& e) {
    return offer_in_routing_order(w, Press{e.x, e.y, static_cast<int>(e.button)});
}

bool on_button_release(MainWindow& w, const XButtonEvent& e) {
    return offer_in_routing_order(w, Release{e.x, e.y, static_cast<int>(e.button)});
}

void apply_motion(MainWindow& w, int x, int y) { offer_in_routing_order(w, Motion{x, y}); }

// Events that may sit between two queued motions without ending the run:
// they only tell the retained frame about the window, and the routing
// would answer them "not handled" anyway.
bool retained_frame_only(const XEvent& e) {
    switch (e.type) {
        case NoExpose:
        case GraphicsExpose:
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify: return true;
        default: return false;
    }
}

// Takes the motion and every motion queued right behind it. The graph's
// drag step depends on its left margin, which a repaint between two
// motions would have recomputed from the panned view: so it is
// recomputed here the same way, and the run ends exactly where handling
// each motion with its own repaint would.
bool on_motion(MainWindow& w, const XMotionEvent& first) {
    apply_motion(w, first.x, first.y);
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (retained_frame_only(next)) {
            take_event(w.display, next);
            note_frame_event(w.context.frame, next);
            continue;
        }
        if (next.type != MotionNotify || next.xmotion.window != first.window) break;
        XNextEvent(w.display, &next);
        Graph& g = *w.graph;
        if (g.dragging)
            g.left_margin = left_margin_for(g, y_ticks(value_range(g)), draw_style(g).font);
        apply_motion(w, next.xmotion.x, next.xmotion.y);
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
void drop_queued_exposes(MainWindow& w) {
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (next.type != Expose || next.xexpose.window != w.window) return;
        XNextEvent(w.display, &next);
    }
}

bool on_expose(MainWindow& w, const XExposeEvent& e) {
    // In the retained mode one copy of the whole frame serves a storm of
    // them (a window mapped and unmapped over ours); should the frame not
    // serve it, the repaint that follows covers them all the same. The
    // dirty mode copies each one's own rectangle.
    if (render_mode() == RenderMode::retained) drop_queued_exposes(w);
    if (serve_expose(w.context.frame, w.display, w.window, e.x, e.y, e.width, e.height))
        return false;
    // Without this a series of them would repaint once each while the new
    // snapshot awaits its answer.
    drop_queued_exposes(w);
    forget_shown(w.context);  // the window lost some of what it showed
    return true;
}

// Whether the message is a sync message. The program interns the atom
// with its others at start-up; a window built without it (by a test) looks
// it up, never creating it, at each client message until a sender has
// named it.
// Not skipped for a message whose first item reads as WM_DELETE_WINDOW:
// a sync's number may read so too, and must not close the window.
bool is_sync_message(MainWindow& w, const XClientMessageEvent& e) {
    if (w.sync_message == 0) w.sync_message = XInternAtom(w.display, sync_message_name, True);
    return w.sync_message != 0 && e.message_type == w.sync_message && e.format == 32;
}

// Takes the sync messages queued right behind this one; the number of
// the last. Nothing lies between them, so its answer says all that
// theirs would.
long last_queued_sync(MainWindow& w, const XClientMessageEvent& first) {
    long number = first.data.l[0];
    XEvent next;
    while (XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XPeekEvent(w.display, &next);
        if (next.type != ClientMessage || !is_sync_message(w, next.xclient)) break;
        take_event(w.display, next);
        number = next.xclient.data.l[0];
    }
    return number;
}

// Everything queued before the message has been routed, and repainted if
// it was handled; the property change follows those requests, so its
// PropertyNotify reaches the sender after their drawing is done.
void answer_sync(MainWindow& w, long number) {
    XChangeProperty(w.display, w.window, w.sync_message, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&number), 1);
    XFlush(w.display);
}

// Another client destroyed the window: nothing can be drawn any more.
// What the server says, not a copy another client sent (send_event).
bool on_destroy(MainWindow& w, const XDestroyWindowEvent& e) {
    if (!e.send_event && e.window == w.window) note_own_window_destroyed();
    return false;
}

bool on_client_message(MainWindow& w, const XClientMessageEvent& e) {
    if (is_sync_message(w, e)) {
        answer_sync(w, last_queued_sync(w, e));
        return false;
    }
    if (answer_ping(w.display, RootWindow(w.display, w.screen), w.protocols, e)) return false;
    if (is_close_request(w.protocols, e)) w.close_requested = true;
    return false;
}

// ---- repaint

// Where a repaint draws: the widgets' rectangles with the reach of their
// shadows, or of their outlines' last pixel. The layout is fixed, so
// whatever the window's size, the rest of it only ever shows the
// background. A repaint's first operation clears all of it.
Rect drawing_area(MainWindow& w) {
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const WidgetRow& r : widget_table) {
        visit(w, r, [&box](auto& slot) {
            if (slot) box = united(box, bounds(*slot));
        });
    }
    if (box.empty()) return {};
    return widened(box, rounded_enabled() ? shape_reach() : 2);
}

// The widgets in drawing order; one not built yet is skipped.
void draw_widgets(MainWindow& w) {
    for (int k = 0; k < drawing_order.count; ++k) {
        visit(w, widget_table[drawing_order.rows[static_cast<std::size_t>(k)]], [](auto& slot) {
            if (slot) draw(*slot);
        });
    }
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

void build_main_window(MainWindow& w, Display* display, Window window, int screen,
                       const WindowProtocols& protocols) {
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
    create_widgets(w);
    w.keyboard_entry = &*w.top_entry;
    forget_shown(context);  // a new window shows nothing drawn yet
    connect_controller(w);
}

void build_main_window(Display* display, Window window, int screen,
                       const WindowProtocols& protocols) {
    build_main_window(main_window, display, window, screen, protocols);
}

void take_event(Display* display, XEvent& event) {
    XLockDisplay(display);
    XNextEvent(display, &event);
    XUnlockDisplay(display);
}

bool dispatch_event(MainWindow& w, XEvent& event) {
    if (!w.top_entry) return false;  // nothing built yet
    switch (event.type) {
        case KeyPress: return on_key(w, event.xkey);
        case ButtonPress: return on_button_press(w, event.xbutton);
        case ButtonRelease: return on_button_release(w, event.xbutton);
        case MotionNotify: return on_motion(w, event.xmotion);
        case Expose: return on_expose(w, event.xexpose);
        case ClientMessage: return on_client_message(w, event.xclient);
        case DestroyNotify: return on_destroy(w, event.xdestroywindow);
        default:
            note_frame_event(w.context.frame, event);
            return false;
    }
}

bool dispatch_event(XEvent& event) { return dispatch_event(main_window, event); }

Rect record_main_window() {
    MainWindow& w = main_window;
    hold_rounded_setting(true);  // the area and the drawing take the same setting
    const Rect area = drawing_area(w);
    start_recording(w.context, area);
    draw_widgets(w);
    stop_recording(w.context);
    return area;
}

void repaint_window_areas(MainWindow& w, const Rect* areas, int count) {
    if (w.display == nullptr) return;
    hold_rounded_setting(true);  // the area and the drawing take the same setting
    const Rect area = drawing_area(w);
    start_recording(w.context, area);
    draw_widgets(w);
    present_drawing(w.context, area, areas, count);
}

void repaint_window_areas(const Rect* areas, int count) {
    repaint_window_areas(main_window, areas, count);
}

void repaint_window(MainWindow& w) { repaint_window_areas(w, nullptr, 0); }

void repaint_window() { repaint_window(main_window); }

void repaint_changed() { repaint_window(); }
