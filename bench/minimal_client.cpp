// SPDX-License-Identifier: MIT
// The floor for resident memory and start-up: the least an Xlib client
// can be that opens one window, loads the font ravelmon draws with and
// draws a line of text with it on each Expose. Prints "ready" once the
// window is mapped, then waits until it is killed.
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("minimal_client: cannot open display\n", stderr);
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 680, 1,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "minimal client");
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XFontStruct* font = XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*");
    if (font == nullptr) font = XLoadQueryFont(display, "fixed");
    const GC gc = DefaultGC(display, screen);
    if (font != nullptr) XSetFont(display, gc, font->fid);
    XMapWindow(display, window);
    const char line[] = "minimal client: one line of text";
    auto draw = [&] { XDrawString(display, window, gc, 10, 20, line, int(sizeof line - 1)); };
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) draw();
        if (event.type == MapNotify) break;
    }
    std::printf("ready %d\n", font != nullptr);
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);  // serve the connection, never exit
        if (event.type == Expose && event.xexpose.count == 0) draw();
    }
}
