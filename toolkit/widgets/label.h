// SPDX-License-Identifier: MIT
// A line (or a wrapped block) of text: status lines, captions, the title.
// Takes no input and paints no background of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/widgets/widget.h"

struct Label : Widget {
    double h_align = 0.0;  // share of the free width left of each line
    double v_align = 0.5;  // share of the free height above the block
    bool wrap = false;
    bool highlight_enabled = false;
    bool mnemonics = true;     // "&x" shows "x", "&&" shows "&"
    int highlight_start = -1;  // byte range of `text`, empty unless 0 <= start < end
    int highlight_end = -1;
    Rgb disabled_text_color;
    Rgb highlight_color{160, 190, 230};  // fixed, whatever the theme

    // Draws nothing and sends no request.
    Label(Display* display, int screen, Window window, GC gc, RenderContext* ctx, int x, int y,
          int width, int height);
};

// Replaces the text and drops the highlight range.
void set_text(Label& label, std::string_view text);

// The lines draw() shows, measured with the style's font.
std::vector<std::string> layout_lines(const Label& label, const Style& style);

// Space kept free at each side of a line.
int label_inset(const Style& style);

// Height of one line: the font's ascent + descent + 2, 14 without a font.
int label_line_height(const Style& style);

// Where draw() puts the block and a line of that width: the top of the
// first of `line_count` lines, and the left end of a line.
int label_block_top(const Label& label, const Style& style, int line_count);
int label_line_x(const Label& label, const Style& style, int line_width);

void draw(const Label& label);

