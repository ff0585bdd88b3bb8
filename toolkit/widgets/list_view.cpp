// SPDX-License-Identifier: MIT
#include "toolkit/widgets/list_view.h"

#include <algorithm>
#include <utility>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/pen.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

namespace {

// Paints a list of text rows in four view styles and turns presses and arrow keys into a selected
// row. draw() lays down the background and border, then passes control to the painter for the
// current style; those painters read the selection and scroll position that press(),
// step_selection() and scroll_to_selection() change. Painting, hit testing and scrolling share
// row_pitch(), visible_rows() and the grid constants, so an offset changed in a painter has to
// change in row_at() too. Shortened text lives in static buffers that are overwritten by the next
// shortened cell.
constexpr KeySym key_left = 0xFF51;
constexpr KeySym key_up = 0xFF52;
constexpr KeySym key_right = 0xFF53;
constexpr KeySym key_down = 0xFF54;

constexpr std::string_view dots = "..";

// Icon grid geometry: cells start 4 pixels in; a 74 x 62 highlight, a
// 34-pixel icon square and a caption band of 22 pixels.
constexpr int grid_inset = 4;
// The parts add up: inset 4 + 74 is the cell width 78 and 4 + 62 is its height 66, so neighbouring
// highlights stay 4 pixels apart. The icon is drawn 20 pixels in, leaving 20 + 34 + 20 = 74, and
// the caption band runs from 40 to 62, the highlight's lower edge.
constexpr int grid_highlight_width = 74;
constexpr int grid_highlight_height = 62;
constexpr int grid_icon_size = 34;
constexpr int grid_caption_top = 40;
constexpr int grid_caption_height = 22;
constexpr int grid_caption_max = 68;  // narrower than 69 pixels

int grid_per_row(const ListView& list) {
    // A cell that fits only partly is not counted: 200 pixels give 2 cells. At least 1 is returned
    // because draw_grid() divides by this count.
    return std::max(1, (list.right - list.left) / list_icon_cell_width);
}

// Scratch space for the candidate "prefix.." strings; kept across draws so
// that a repaint measures without allocating.
std::string& candidate_buffer() {
    static std::string buffer;
    return buffer;
}

// Longest prefix (in bytes) whose text followed by ".." is at most
// max_width wide. Widths grow with the prefix, so a binary search finds
// the same prefix as removing one byte at a time from the end, with far
// fewer measurements of long cells.
std::size_t fitting_prefix(const XFontStruct* font, std::string_view text, int max_width) {
    std::string& candidate = candidate_buffer();
    auto fits = [&](std::size_t length) {
        candidate.assign(text.substr(0, length));
        candidate.append(dots);
        return text_width(font, candidate) <= max_width;
    };
    std::size_t low = 0;                 // ".." alone is shown even when it does not fit
    // Needs a non-empty text, since size() - 1 would wrap around for an empty one.
    std::size_t high = text.size() - 1;  // the whole text is known not to fit
    while (low < high) {
        // Rounds up so the range always shrinks: with low 3 and high 4, rounding down would try 3
        // again and again. For 10 bytes of which 6 fit, the tries are 5 (fits), 7 (too wide) and 6
        // (fits), and the loop ends with 6.
        const std::size_t middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// Whether the text fits for certain without measuring it: no character
// advances further than the font's widest. Most cells are short numbers
// in a wide column, and every repaint records them all.
bool surely_fits(const XFontStruct* font, std::string_view text, int max_width) {
    const long widest = font != nullptr ? font->max_bounds.width : 8;
    // False only means "not known", and the caller then measures. A font reporting a widest
    // advance of 0 or less proves nothing, so it takes that path as well. Five bytes at 9 pixels
    // need at most 45, so they pass in a room of 62 unmeasured.
    return widest > 0 && static_cast<long>(text.size()) * widest <= max_width;
}

// The result is a view of either `text` or `buffer`, so it is good only until the buffer is
// written again or the source text changes.
std::string_view shorten_to(const XFontStruct* font, std::string_view text, int max_width,
                            std::string& buffer) {
    if (surely_fits(font, text, max_width) || text_width(font, text) <= max_width) return text;
    buffer.assign(text.substr(0, fitting_prefix(font, text, max_width)));
    buffer.append(dots);
    return buffer;
}

// Holds the shortened text of one cell at a time, for report cells and grid captions alike; each
// must be drawn before the next is shortened.
std::string& cell_buffer() {
    static std::string buffer;
    return buffer;
}

// Colours already resolved to pixels, once per draw(), so the painters do not look them up for
// every row.
struct DrawPixels {
    unsigned long background;
    unsigned long selection;
    unsigned long grid;
};

// The baseline that centres a font's ascent-to-descent box in a band.
int centred_baseline(const Style& t, int band_top, int band_height) {
    // Without a font both are 0 and the baseline is the middle of the band. With height 18, ascent
    // 11 and descent 3 the offset is (18 + 11 - 3) / 2 = 13, which leaves 2 pixels above and 2
    // below the box.
    const int ascent = t.font ? t.font->ascent : 0;
    const int descent = t.font ? t.font->descent : 0;
    return band_top + (band_height + ascent - descent) / 2;
}

void fill(const ListView& list, unsigned long pixel, int x, int y, int width, int height) {
    // Callers pass widths such as the list's width - 4, which is not positive in a very narrow
    // list.
    if (width <= 0 || height <= 0) return;
    draw_foreground(draw_target(list), pixel);
    draw_fill(draw_target(list), Rect::sized(x, y, width, height));
}

// Starts one pixel below the list's top, so the panel is header_height - 1 high; draw_header()
// centres its captions in that same band.
Rect header_panel(const ListView& list, std::size_t i) {
    const int x = column_x(list, static_cast<int>(i));
    return Rect{x, list.top + 1, x + list.columns[i].width, list.top + list.header_height};
}

void draw_header(const ListView& list, const Style& s, const Style& t) {
    for (std::size_t i = 0; i < list.columns.size(); ++i) {
        const Rect panel = header_panel(list, i);
        draw_panel(draw_target(list), s, panel);
        // The 5 pixel indent matches the one in draw_cells(), so captions line up with the cells
        // below them.
        draw_text(list, t, t.pixels[style_text], panel.x0 + 5,
                  centred_baseline(t, list.top + 1, list.header_height - 1), list.columns[i].name);
    }
}

// The row's cells.
void draw_cells(const ListView& list, const Style& t, int r, int y) {
    const ListRow& row = list.rows[static_cast<std::size_t>(r)];
    // Cells beyond the last column are not drawn, and a row with fewer cells leaves its remaining
    // columns blank.
    const std::size_t count = std::min(row.size(), list.columns.size());
    const int baseline = centred_baseline(t, y, list.row_height);
    // The running sum starts where column_x() does and follows the same widths, so cells stay
    // under their headers.
    int x = list.left + 2;
    for (std::size_t i = 0; i < count; ++i) {
        const int width = list.columns[i].width;
        // The room is the column less 5 pixels on the left and 3 on the right, so a column of 15
        // pixels or less shows no text.
        draw_text(list, t, t.pixels[style_text], x + 5, baseline,
                  cell_text(t.font, row[i], width - 8, cell_buffer()));
        x += width;
    }
}

void draw_report(const ListView& list, const Style& s, const Style& t, const DrawPixels& px) {
    draw_header(list, s, t);
    const int v = visible_rows(list);
    // A negative top_row must stop here, because the cast below would turn it into a huge index.
    // The header is already drawn by then, so it shows even when no row fits.
    if (v <= 0 || list.top_row < 0) return;
    const int width = list.right - list.left;
    for (int k = 0; k < v; ++k) {
        const std::size_t r = static_cast<std::size_t>(list.top_row) + static_cast<std::size_t>(k);
        if (r >= list.rows.size()) break;
        // With the default heights the rows start at top + 22, top + 40 and so on; row_at()
        // subtracts the same header and 2 pixels.
        const int y = list.top + list.header_height + k * list.row_height + 2;
        if (static_cast<int>(r) == list.selected) {
            fill(list, px.selection, list.left + 2, y, width - 4, list.row_height);
        }
        // Set again for each row, since fill() may just have changed the foreground. The line lies
        // on the first pixel line of the next row, so a selected next row paints over it.
        draw_foreground(draw_target(list), px.grid);
        draw_segment(
            draw_target(list), list.left + 2, y + list.row_height, list.right - 2,
            y + list.row_height,
            Rect{list.left + 2, y + list.row_height, list.right - 1, y + list.row_height + 1});
        draw_cells(list, t, static_cast<int>(r), y);
    }
}

void draw_lines(const ListView& list, const Style& s, const Style& t, const DrawPixels& px) {
    const int pitch = row_pitch(list);
    // Leaves a margin of 3 pixels above and below the square at pitch 20, and 4 at pitch 30.
    const int square = list.view_style == list_small ? 14 : 22;
    const int v = visible_rows(list);
    if (v <= 0 || list.top_row < 0) return;
    const int width = list.right - list.left;
    for (int k = 0; k < v; ++k) {
        const std::size_t r = static_cast<std::size_t>(list.top_row) + static_cast<std::size_t>(k);
        if (r >= list.rows.size()) break;
        const int y = list.top + 2 + k * pitch;
        if (static_cast<int>(r) == list.selected)
            fill(list, px.selection, list.left + 2, y, width - 4, pitch);
        const int square_top = y + (pitch - square) / 2;
        draw_panel(draw_target(list), s, Rect::sized(list.left + 6, square_top, square, square));
        // Only the first cell is shown in these styles, 6 pixels to the right of the square; a row
        // without cells still gets its square.
        if (!list.rows[r].empty()) {
            draw_text(list, t, t.pixels[style_text], list.left + square + 12,
                      centred_baseline(t, y, pitch), list.rows[r].front());
        }
    }
}

void draw_grid(const ListView& list, const Style& s, const Style& t, const DrawPixels& px) {
    const int per_row = grid_per_row(list);
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const int n = static_cast<int>(i);
        const int cx = list.left + (n % per_row) * list_icon_cell_width + grid_inset;
        const int cy = list.top + (n / per_row) * list_icon_cell_height + grid_inset;
        // Later rows are never higher up, so the first one that does not fit ends the loop.
        if (cy + list_icon_cell_height > list.bottom) break;
        if (n == list.selected)
            fill(list, px.selection, cx, cy, grid_highlight_width, grid_highlight_height);
        draw_panel(draw_target(list), s,
                   Rect::sized(cx + 20, cy + 3, grid_icon_size, grid_icon_size));
        if (list.rows[i].empty()) continue;
        const std::string_view caption =
            shorten_to(t.font, list.rows[i].front(), grid_caption_max, cell_buffer());
        const int x = cx + (grid_highlight_width - text_width(t.font, caption)) / 2;
        draw_text(list, t, t.pixels[style_text], x,
                  centred_baseline(t, cy + grid_caption_top, grid_caption_height), caption);
    }
}

// Row index under a press, or -1 for none (header, outside the grid).
int row_at(const ListView& list, int x, int y) {
    // The result may lie past the last row, or be negative, so press() checks it against the rows.
    const int pitch = row_pitch(list);
    switch (list.view_style) {
        case list_report:
            // Only the report's pitch comes from a field that may be 0; the other styles have
            // fixed pitches.
            if (y < list.top + list.header_height || pitch <= 0) return -1;
            // With the default heights, top 0 and top_row 3, a press at y 45 gives (45 - 22) / 18
            // = 1, so row 4. In the 2 pixels under the header the division truncates to 0 and
            // finds the first row shown.
            return (y - list.top - list.header_height - 2) / pitch + list.top_row;
        case list_small:
        case list_plain: return (y - list.top - 2) / pitch + list.top_row;
        case list_icon_grid: {
            const int per_row = grid_per_row(list);
            const int column = (x - list.left - grid_inset) / list_icon_cell_width;
            // Without this, a press in the strip right of the last full cell would select the
            // first row of the next line.
            if (column >= per_row) return -1;
            return column + ((y - list.top - grid_inset) / list_icon_cell_height) * per_row;
        }
        default: return -1;
    }
}

}  // namespace

ListView::ListView(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_,
                   int x, int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, ctx_, x, y, width, height, "TListView", "TListView"),
      columns{{"Name", 130}, {"Size", 70}, {"Type", 110}},
      rows{{"alpha.txt", "12 KB", "Text file"}, {"beta.png", "340 KB", "PNG image"},
           {"gamma.cpp", "8 KB", "C++ source"}, {"delta.zip", "1.2 MB", "Archive"},
           {"epsilon", "-", "Folder"},          {"zeta.dat", "96 KB", "Data file"}},
      background_color(theme_color(slot_background, {255, 255, 255})),
      grid_color(theme_color(slot_border, {215, 215, 215})),
      disabled_text_color(theme_color(slot_muted, {140, 140, 140})) {}

int row_pitch(const ListView& list) {
    switch (list.view_style) {
        case list_small: return 20;
        case list_plain: return 30;
        case list_icon_grid: return list_icon_cell_height;
        default: return list.row_height;
    }
}

// An index past the last column gives the right edge of the last one. With the constructor's
// columns, column 2 starts at left + 2 + 130 + 70.
int column_x(const ListView& list, int column) {
    int x = list.left + 2;
    for (int i = 0; i < column && i < static_cast<int>(list.columns.size()); ++i) {
        x += list.columns[static_cast<std::size_t>(i)].width;
    }
    return x;
}

int visible_rows(const ListView& list) {
    const int pitch = row_pitch(list);
    // A row height the owner set to 0 or less shows no rows rather than
    // dividing by it.
    if (pitch <= 0) return 0;
    // Two pixels are kept free at the top and two at the bottom. A report 200 pixels high has 200
    // - 4 - 20 = 176 left, which is 9 whole rows of 18.
    int height = list.bottom - list.top - 4;
    if (list.view_style == list_report) height -= list.header_height;
    return std::max(0, height / pitch);
}

void add_column(ListView& list, std::string_view name, int width) {
    list.columns.push_back(ListColumn{std::string(name), width});
}

// The rows stay: a report then shows no cells, while the other styles still show each row's first
// cell.
void clear_columns(ListView& list) { list.columns.clear(); }

void add_row(ListView& list, ListRow cells) { list.rows.push_back(std::move(cells)); }

// Does not run on_select. The selection of 0 refers to no row until one is added.
void clear_rows(ListView& list) {
    list.rows.clear();
    list.selected = 0;
    list.top_row = 0;
}

bool press(ListView& list, int x, int y, int button) {
    if (!take_press(list, x, y, button)) return false;
    const int index = row_at(list, x, y);
    if (index < 0 || index >= static_cast<int>(list.rows.size())) return true;
    // Stored before the callback runs, so on_select sees the new row. Pressing the row already
    // selected runs it again.
    list.selected = index;
    invoke(list.on_select);
    return true;
}

bool step_selection(ListView& list, KeySym keysym) {
    if (!list.focused || !list.enabled || list.rows.empty()) return false;
    int step = 1;
    if (list.view_style == list_icon_grid && (keysym == key_up || keysym == key_down)) {
        step = grid_per_row(list);
    }
    // At least 0, because an empty list has already returned.
    const int last = static_cast<int>(list.rows.size()) - 1;
    if (keysym == key_left || keysym == key_up) {
        list.selected = std::max(list.selected - step, 0);
    } else if (keysym == key_right || keysym == key_down) {
        // The clamp may change the column in the grid: with 10 rows, 4 per line and row 7
        // selected, Down gives min(11, 9), the last row. At either end the selection stays put,
        // yet on_select still runs.
        list.selected = std::min(list.selected + step, last);
    } else {
        return false;
    }
    // Scrolls first, so on_select finds both the selection and the scroll position up to date.
    scroll_to_selection(list);
    invoke(list.on_select);
    return true;
}

void scroll_to_selection(ListView& list) {
    // The grid is painted from its first row and does not use top_row.
    if (list.view_style == list_icon_grid) return;
    const int v = visible_rows(list);
    if (list.selected < list.top_row) list.top_row = list.selected;
    // Makes the selected row the last one shown: with 9 visible rows from row 0, selecting row 9
    // sets top_row to 1.
    if (list.selected >= list.top_row + v) list.top_row = list.selected - v + 1;
}


std::string_view cell_text(const XFontStruct* font, std::string_view text, int room,
                           std::string& buffer) {
    if (room <= 7) return {};
    return shorten_to(font, text, room, buffer);
}

void draw(const ListView& list) {
    if (!list.visible) return;
    const Style s = draw_style(list);
    const DrawPixels px{widget_pixel(list, list.background_color),
                        widget_pixel(list, list.selection_color),
                        widget_pixel(list, list.grid_color)};
    const int width = list.right - list.left;
    const int height = list.bottom - list.top;
    // Goes first, as everything after it is painted on top.
    fill(list, px.background, list.left, list.top, width, height);

    draw_pen(draw_target(list), Pen{s.pixels[style_border], s.border_width});
    draw_rectangle(draw_target(list), list.left, list.top, width - 1, height - 1, bounds(list), 0);

    // A separate copy for text, so that disabling the list greys its text while header panels and
    // icon squares keep the style in `s`.
    Style t = s;
    if (!list.enabled) set_style_color(t, style_text, list.disabled_text_color, *list.ctx);
    switch (list.view_style) {
        case list_report: draw_report(list, s, t, px); break;
        case list_small:
        case list_plain: draw_lines(list, s, t, px); break;
        case list_icon_grid: draw_grid(list, s, t, px); break;
        // An unknown style leaves just the background and border, and still reaches end_draw().
        default: break;
    }
    end_draw(list);
}
