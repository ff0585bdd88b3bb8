// The main window: its drawing context and styles, event routing and the
// full repaint.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "toolkit/render/context.h"

struct MainWindow {
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    Atom wm_delete = 0;
    RenderContext context;
    bool close_requested = false;
    // Text of the second status line, drawn once labels exist.
    std::string status_text;
};

extern MainWindow main_window;

// Builds the drawing context with its two styles (and, later, the widgets).
void build_main_window(Display* display, Window window, int screen, Atom wm_delete);

// Routes one X event; true when it was handled (the caller then repaints).
bool dispatch_event(XEvent& event);

// Draws every widget in the fixed order, flushes, retains the frame.
void repaint_window();

void set_status_text(const std::string& text);
