// SPDX-License-Identifier: MIT
// A list of rows of text cells, in one of four view styles: icon grid,
// small list, list and report (fixed-width columns under a header of
// caption panels). A press selects the row under the pointer; the arrow
// keys move the selection and scroll it into view. There is no sorting.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/widgets/widget.h"

enum ListViewStyle : int {
    list_icon_grid = 0,
    list_small = 1,
    list_plain = 2,
    list_report = 3,
};

struct ListColumn {
    std::string name;
    int width = 0;
};

// One row: its cells, left to right, as finished text.
using ListRow = std::vector<std::string>;

struct ListView : Widget {
    ListViewStyle view_style = list_report;
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    int selected = 0;
    int top_row = 0;  // first row shown
    int header_height = 20;
    int row_height = 18;
    Rgb background_color;
    Rgb selection_color{180, 205, 240};  // fixed: no theme slot
    Rgb grid_color;
    Rgb disabled_text_color;
    Callback on_select;

    // Three columns and six demonstration rows, until the owner replaces them.
    ListView(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
             int width, int height);
};

// The icon grid's cell; the other styles' row pitch.
inline constexpr int list_icon_cell_width = 78;
inline constexpr int list_icon_cell_height = 66;
int row_pitch(const ListView& list);

// Left edge of column i: left + 2 + the widths of the columns before it.
int column_x(const ListView& list, int column);

// Rows that fit below the header (report) or in the whole height (lists);
// 0 when none does.
int visible_rows(const ListView& list);

void add_column(ListView& list, std::string_view name, int width);
void clear_columns(ListView& list);
void add_row(ListView& list, ListRow cells);
// Also puts the selection and the scroll position back to the first row.
void clear_rows(ListView& list);

// Button 1 inside selects the row under the pointer (not on the header,
// and without scrolling) and runs on_select. True whenever the press was
// taken, whether or not it hit a row.
bool press(ListView& list, int x, int y, int button);

// The arrow keys, once the list has focus and holds rows: Left/Up one back,
// Right/Down one forward (a grid line for Up/Down in the icon grid). The
// selection stays inside the rows; the view follows it.
bool step_selection(ListView& list, KeySym keysym);

// Moves top_row just enough to show the selected row (not in the icon grid).
void scroll_to_selection(ListView& list);


void draw(const ListView& list);

// What a report cell of `text` shows in `room` pixels: nothing when the
// room is 7 pixels or less, the text itself when it fits, else its
// longest prefix that fits followed by "..", or ".." alone. A shortened
// text is built in `buffer`, which keeps its capacity between calls.
std::string_view cell_text(const XFontStruct* font, std::string_view text, int room,
                           std::string& buffer);
