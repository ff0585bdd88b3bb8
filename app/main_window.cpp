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

// The controller's view on these widgets. They live as long as the
// process, so the callables name them through the one main window.
void connect_controller() {
    WatchView view;
    view.show_status = [](std::string_view text) { show_line(*main_window.status_label, text); };
    view.show_top_cache = [](std::string_view text) {
        show_line(*main_window.top_cache_label, text);
    };
    view.show_summary = [](std::string_view text) { show_line(*main_window.summary_label, text); };
    view.show_graph = [](const WatchState& state) { show_graph(*main_window.graph, state); };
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

// Events that may sit between two queued motions without ending the run:
// they only tell the retained frame about the window, or nothing, and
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
            note_frame_event(main_window.context.frame, next);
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
    forget_shown(w.context);  // the window lost some of what it showed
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

// The widgets in the order every repaint draws them (the Parts' order),
// and their rectangles (empty until built).
struct Drawn {
    void (*draw)();
    Rect (*area)();
};

template <class Kind, std::optional<Kind> MainWindow::*slot>
constexpr Drawn drawn() {
    return Drawn{[] {
                     if (main_window.*slot) draw(*(main_window.*slot));
                 },
                 []() -> Rect { return main_window.*slot ? bounds(*(main_window.*slot)) : Rect{}; }};
}

constexpr Drawn drawing_order[] = {
    drawn<Label, &MainWindow::title_label>(),
    drawn<Label, &MainWindow::status_label>(),
    drawn<Label, &MainWindow::top_cache_label>(),
    drawn<Graph, &MainWindow::graph>(),
    drawn<ListView, &MainWindow::cache_list>(),
    drawn<Label, &MainWindow::top_caption>(),
    drawn<Entry, &MainWindow::top_entry>(),
    drawn<Label, &MainWindow::min_kb_caption>(),
    drawn<Entry, &MainWindow::min_kb_entry>(),
    drawn<Button, &MainWindow::refresh_button>(),
    drawn<Button, &MainWindow::stop_button>(),
    drawn<Button, &MainWindow::example_button>(),
    drawn<Button, &MainWindow::selftest_button>(),
    drawn<Label, &MainWindow::summary_label>(),
};
static_assert(std::size(drawing_order) == MainWindow::widget_count);

// Where a repaint draws: the widgets' rectangles with the reach of their
// shadows, or of their outlines' last pixel. The layout is fixed, so whatever the
// window's size, the rest of it only ever shows the background. A
// repaint's first operation clears all of it.
Rect drawing_area() {
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const Drawn& d : drawing_order) {
        if (const Rect r = d.area(); !r.empty()) box = united(box, r);
    }
    if (box.empty()) return {};
    return widened(box, rounded_enabled() ? shape_reach() : 2);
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
    forget_shown(context);  // a new window shows nothing drawn yet
    connect_controller();
}

void take_event(Display* display, XEvent& event) {
    XLockDisplay(display);
    XNextEvent(display, &event);
    XUnlockDisplay(display);
}

bool dispatch_event(XEvent& event) {
    if (!main_window.top_entry) return false;  // nothing built yet
    switch (event.type) {
        case KeyPress: return on_key(event.xkey);
        case ButtonPress: return on_button_press(event.xbutton);
        case ButtonRelease: return on_button_release(event.xbutton);
        case MotionNotify: return on_motion(event.xmotion);
        case Expose: return on_expose(event.xexpose);
        case ClientMessage: return on_client_message(event.xclient);
        case DestroyNotify: return on_destroy(event.xdestroywindow);
        default:
            note_frame_event(main_window.context.frame, event);
            return false;
    }
}

Rect record_main_window() {
    MainWindow& w = main_window;
    const Rect area = drawing_area();
    start_recording(w.context, area);
    for (const Drawn& d : drawing_order) d.draw();
    stop_recording(w.context);
    return area;
}

void repaint_window_areas(const Rect* areas, int count) {
    MainWindow& w = main_window;
    if (w.display == nullptr) return;
    const Rect area = drawing_area();
    start_recording(w.context, area);
    for (const Drawn& d : drawing_order) d.draw();
    present_drawing(w.context, area, areas, count);
}

void repaint_window() { repaint_window_areas(nullptr, 0); }

void repaint_changed() { repaint_window(); }
