#include "app/main_window.h"

#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/shapes.h"

MainWindow main_window;

namespace {

const char* const style_font = "-misc-fixed-medium-r-normal--13-*";
constexpr int style_radius = 6;
constexpr int style_border_width = 1;

const ThemeColor* theme_slot(int slot) {
    return app_options.theme ? &app_options.theme->colors[slot] : nullptr;
}

void load_main_styles(RenderContext& context) {
    load_style(context, "default", pick_color(theme_slot(slot_surface), {225, 225, 225}),
               pick_color(theme_slot(slot_border), {120, 120, 120}),
               pick_color(theme_slot(slot_foreground), {60, 60, 60}),
               pick_color(theme_slot(slot_foreground), {20, 20, 20}), style_radius,
               style_border_width, style_font);
    load_style(context, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240},
               style_radius, style_border_width, style_font);
    for (std::size_t i = 0; i < context.styles.size(); ++i) {
        if (context.styles[i].name == "default") {
            context.current = static_cast<int>(i);
            break;
        }
    }
}

// Areas whose text changes between repaints: cleared to the background
// before drawing, without generating Expose.
struct ClearArea {
    int x, y, width, height;
};
constexpr ClearArea cleared_areas[] = {
    {20, 40, 920, 26},   // status line
    {20, 68, 920, 26},   // top cache line
    {20, 600, 920, 28},  // summary line
    {70, 545, 60, 34},   // "Top:" entry
    {205, 545, 60, 34},  // "Min KB:" entry
};

bool on_expose(const XExposeEvent& e) {
    // Served from the retained frame: nothing to draw.
    return !serve_expose(main_window.display, main_window.window, e.x, e.y, e.width, e.height);
}

bool on_client_message(const XClientMessageEvent& e) {
    if (static_cast<Atom>(e.data.l[0]) == main_window.wm_delete) main_window.close_requested = true;
    return false;
}

// Pointer motion feeds the graph's hover readout, so it always repaints.
bool on_motion(const XMotionEvent&) { return true; }

}  // namespace

void build_main_window(Display* display, Window window, int screen, Atom wm_delete) {
    main_window.display = display;
    main_window.window = window;
    main_window.screen = screen;
    main_window.wm_delete = wm_delete;
    RenderContext& context = main_window.context;
    context.display = display;
    context.window = window;
    context.screen = screen;
    context.gc = DefaultGC(display, screen);
    context.current = 0;
    load_main_styles(context);
    main_window.status_text = "starting live watch...";
}

bool dispatch_event(XEvent& event) {
    switch (event.type) {
        case Expose: return on_expose(event.xexpose);
        case ClientMessage: return on_client_message(event.xclient);
        case MotionNotify: return on_motion(event.xmotion);
        case KeyPress:
        case ButtonPress:
        case ButtonRelease: return false;  // no widget takes input yet
        default: return false;
    }
}

void repaint_window() {
    Display* display = main_window.display;
    {
        // Everything drawn in here shares one query of the window's size.
        DrawFrame frame;
        for (const ClearArea& area : cleared_areas) {
            XClearArea(display, main_window.window, area.x, area.y,
                       static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                       False);
        }
        XFlush(display);
    }
    retain_frame(display, main_window.window);
}

void set_status_text(const std::string& text) { main_window.status_text = text; }
