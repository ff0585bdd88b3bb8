// SPDX-License-Identifier: MIT
// Draws the graph (line series, candles, hovered) and the report list on a
// private Xvfb and writes one PNG per theme, for looking at by eye:
//   graph_gallery OUT_DIR [theme ...]   ("none" for no theme)
// The fixture first: GoogleTest must come before Xlib's macros.
#include "widget_window.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_styles.h"
#include "app/watch_view.h"
#include "framework/png.h"
#include "framework/screenshot.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/list_view.h"

namespace {

using wt::WidgetWindow;

// Fills the whole window through the shared GC and leaves the background colour as its foreground,
// so later drawing has to set its own colour.
void fill_window(WidgetWindow& w) {
    XSetForeground(w.display, w.gc, wt::packed(w.background));
    XFillRectangle(w.display, w.window, w.gc, 0, 0, unsigned(w.width), unsigned(w.height));
}

void paint(WidgetWindow& w) {
    const RenderContext* ctx = &w.context;
    auto* c = const_cast<RenderContext*>(ctx);
    fill_window(w);

    Graph lines(w.display, w.screen, w.window, w.gc, c, 20, 10, 920, 190);
    // Empties only this graph before the two series go in. The second graph is drawn without this
    // call, with whatever its constructor gave it.
    clear_series(lines);
    std::vector<double> total, top;
    std::vector<std::string> labels;
    for (int i = 0; i < 120; ++i) {
        // The drift adds 5.95 by the last sample, so the line swings by 8 around a centre rising
        // from 150 to about 156.
        total.push_back(150 + 8 * std::sin(i / 9.0) + i * 0.05);
        top.push_back(70 + 5 * std::cos(i / 13.0));
        // One label per sample keeps the indices aligned; all but every tenth are empty, giving
        // 0s, 10s up to 110s.
        labels.push_back(i % 10 == 0 ? std::to_string(i) + "s" : "");
    }
    add_line_series(lines, "total MiB", Rgb{200, 30, 30}, total);
    add_line_series(lines, "top cache MiB", Rgb{30, 120, 200}, top);
    set_x_labels(lines, labels);
    draw(lines);
    set_hover(lines, 600, 120);
    draw(lines);

    Graph candles(w.display, w.screen, w.window, w.gc, c, 20, 210, 920, 190);
    draw(candles);
    // The point is in window coordinates: y 300 falls within this graph's 210 to 400, not within a
    // height of 190.
    set_hover(candles, 880, 300);
    draw(candles);

    ListView list(w.display, w.screen, w.window, w.gc, c, 20, 410, 920, 230);
    apply_list_theme(list, current_theme);
    clear_rows(list);
    set_cache_columns(list);
    for (int i = 0; i < 14; ++i) {
        const std::string name =
            i == 2 ? "a_cache_name_much_too_long_for_its_column" : "cache-" + std::to_string(i);
        // Row 0 gets 1000, 7000K and 40 marks, row 13 gets 14000, 500K and 14. Past 20 the mark
        // count would go negative and the cast would make it huge.
        add_row(list,
                {name, std::to_string(1000 * (i + 1)), "512", std::to_string(500 * (14 - i)) + "K",
                 std::string(static_cast<std::size_t>(40 - 2 * i), '#')});
    }
    list.selected = 3;
    draw(list);
    // Waits until the server has handled the drawing, so main grabs a finished window.
    XSync(w.display, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [theme ...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> themes;
    for (int i = 2; i < argc; ++i) themes.emplace_back(argv[i]);
    if (themes.empty()) themes = {"none", "github-dark", "github-light"};
    // Declared outside the loop so that it outlives each theme's window.
    xh::Xvfb server(1280, 1024, 24);
    if (!server.ok()) return 1;
    for (const std::string& theme : themes) {
        WidgetWindow w(theme == "none" ? nullptr : theme.c_str(), &server);
        paint(w);
        std::vector<std::uint8_t> rgb;
        bool black = false;
        std::string error;
        const std::string path = std::string(argv[1]) + "/gallery-" + theme + ".png";
        // The write needs the pixels the grab puts in rgb, so it runs second. Only the write
        // receives error, so a failed grab prints no reason.
        if (!grab_window_rgb(w.display, w.window, w.width, w.height, rgb, black) ||
            !write_png(path, w.width, w.height, rgb.data(), error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
