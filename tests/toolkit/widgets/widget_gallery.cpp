// SPDX-License-Identifier: MIT
// Draws one of each widget kind, in the states that matter, on a private
// Xvfb and saves the window as PNG: once without a theme, once with the
// theme given. For looking at the widgets, not a test.
//   widget_gallery OUT_DIR [THEME]   (default theme: nord)
// The harness (through widget_window.h) brings GoogleTest, which must
// come before Xlib's macros.
#include "widget_window.h"

#include <cstdio>
#include <string>
#include <vector>

#include "framework/png.h"
#include "framework/screenshot.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"

namespace {

// Builds every widget on one window's context, puts each into its state by setting fields or by
// calling the same press and drag functions the program uses, and only then draws them all. The
// window is read back once into an RGB buffer, which feeds both the full PNG and an enlarged crop
// saved beside it. A failed window, grab or write ends the run with false, so main, which calls
// this once per picture, can turn it into an exit status. The path must end in a four-character
// extension, since the crop's name is cut from it.
bool shoot(const char* theme, const std::string& path) {
    // Must come before the widgets: its constructor selects the theme, and widgets read their
    // theme colours once, when built.
    wt::WidgetWindow w(theme, nullptr, 480, 320);
    if (!w.ok()) return false;
    Label title(w.display, 0, w.window, w.gc, &w.context, 20, 10, 440, 24);
    // Appending a null char pointer to a string is undefined, hence the substitute text when there
    // is no theme.
    set_text(title, std::string("Widgets &&  ") + (theme ? theme : "no theme"));
    Label caption(w.display, 0, w.window, w.gc, &w.context, 20, 44, 45, 34);
    set_text(caption, "Top:");
    Label marked(w.display, 0, w.window, w.gc, &w.context, 240, 44, 220, 34);
    set_text(marked, "highlight &this range");
    marked.highlight_enabled = true;
    marked.highlight_start = 10;
    marked.highlight_end = 15;
    Label wrapped(w.display, 0, w.window, w.gc, &w.context, 240, 84, 220, 60);
    set_text(wrapped, "a wrapped label breaks its text at spaces to fit the width");
    wrapped.wrap = true;
    Label disabled_label(w.display, 0, w.window, w.gc, &w.context, 20, 84, 200, 24);
    set_text(disabled_label, "disabled label");
    disabled_label.enabled = false;

    Entry top(w.display, 0, w.window, w.gc, &w.context, 70, 44, 150, 34);
    set_text(top, "20");
    Entry edited(w.display, 0, w.window, w.gc, &w.context, 20, 150, 200, 34);
    set_text(edited, "selected text here");
    // The text has to be set first, as both positions are measured from it: 9 characters reach
    // past "selected ", 13 past "text", so the drag spans that word.
    press(edited, text_origin_x(edited) + prefix_width(edited, 9), 160, 1);
    drag_to(edited, text_origin_x(edited) + prefix_width(edited, 13));
    end_drag(edited);
    Entry empty(w.display, 0, w.window, w.gc, &w.context, 240, 150, 220, 34);
    set_text(empty, "");
    Entry secret(w.display, 0, w.window, w.gc, &w.context, 20, 194, 200, 34);
    set_text(secret, "hunter2");
    secret.password = true;
    Entry off(w.display, 0, w.window, w.gc, &w.context, 240, 194, 220, 34);
    set_text(off, "disabled entry");
    off.enabled = false;

    Button refresh(w.display, 0, w.window, w.gc, &w.context, 20, 250, 100, 34);
    refresh.text = "Refresh";
    Button pressed(w.display, 0, w.window, w.gc, &w.context, 130, 250, 100, 34);
    pressed.text = "Stop";
    // No release follows, so the button is still held when drawn; 180, 260 lies inside its box of
    // 130 to 230 by 250 to 284.
    press(pressed, 180, 260, 1);
    Button hovered(w.display, 0, w.window, w.gc, &w.context, 240, 250, 100, 34);
    hovered.text = "Show example data";
    hovered.hovered = true;
    Button disabled(w.display, 0, w.window, w.gc, &w.context, 350, 250, 110, 34);
    disabled.text = "Run selftest";
    disabled.enabled = false;

    for (Label* l : {&title, &caption, &marked, &wrapped, &disabled_label}) draw(*l);
    for (Entry* e : {&top, &edited, &empty, &secret, &off}) draw(*e);
    for (Button* b : {&refresh, &pressed, &hovered, &disabled}) draw(*b);
    // Waits until the server has handled the drawing requests, so the grab sees the finished
    // picture.
    XSync(w.display, False);

    std::vector<std::uint8_t> rgb;
    bool black = false;
    std::string error;
    if (!grab_window_rgb(w.display, w.window, w.width, w.height, rgb, black)) return false;
    if (!write_png(path, w.width, w.height, rgb.data(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    // The entries and the first buttons three times larger, for the
    // outlines and the caret.
    const int x0 = 0, y0 = 140, zw = 240, zh = 160, k = 3;
    std::vector<std::uint8_t> zoom(static_cast<std::size_t>(zw * k * zh * k * 3));
    for (int y = 0; y < zh * k; ++y) {
        for (int x = 0; x < zw * k; ++x) {
            // Integer division repeats each source pixel in a 3 by 3 block: zoom pixel 4, 5 comes
            // from window pixel 1, 141, at byte (141 * 480 + 1) * 3 = 203043.
            const std::size_t from =
                (static_cast<std::size_t>(y0 + y / k) * w.width + (x0 + x / k)) * 3;
            const std::size_t to = (static_cast<std::size_t>(y) * zw * k + x) * 3;
            for (int c = 0; c < 3; ++c) zoom[to + c] = rgb[from + c];
        }
    }
    const std::string zoomed = path.substr(0, path.size() - 4) + "-zoom.png";
    if (!write_png(zoomed, zw * k, zh * k, zoom.data(), error)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: widget_gallery OUT_DIR [THEME]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* theme = argc > 2 ? argv[2] : "nord";
    // A failed plain picture skips the themed one.
    const bool ok = shoot(nullptr, dir + "/widgets-plain.png") &&
                    shoot(theme, dir + "/widgets-" + theme + ".png");
    return ok ? 0 : 1;
}
