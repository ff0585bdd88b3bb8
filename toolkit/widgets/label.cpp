// SPDX-License-Identifier: MIT
#include "toolkit/widgets/label.h"

#include <algorithm>
#include <cmath>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

namespace {

constexpr Rgb fallback_disabled_text{140, 140, 140};
constexpr int plain_inset = 2;
constexpr int no_font_line_height = 14;

// The text as shown: single "&" dropped, "&&" shown as one.
void shown_text(const Label& label, std::string& out) {
    out.clear();
    if (!label.mnemonics) {
        out.assign(label.text);
        return;
    }
    const std::string& t = label.text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '&') {
            out.push_back(t[i]);
        } else if (i + 1 < t.size() && t[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
}

// Breaks `shown` into lines at spaces. Every line is a span of `shown`
// (a break drops the one space it happens at), so the lines are views
// into it and a repaint need not copy them.
void split_lines(const Label& label, const Style& style, std::string_view shown,
                 std::vector<std::string_view>& lines) {
    lines.clear();
    if (!label.wrap) {
        lines.push_back(shown);
        return;
    }
    const int available = (label.right - label.left) - 2 * label_inset(style);
    std::string_view current;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t space = shown.find(' ', pos);
        const std::size_t word_end = space == std::string_view::npos ? shown.size() : space;
        const std::string_view word = shown.substr(pos, word_end - pos);
        if (current.empty()) {
            current = word;
        } else {
            // The word starts one byte after the current line ends.
            const auto start = static_cast<std::size_t>(current.data() - shown.data());
            const std::string_view candidate = shown.substr(start, word_end - start);
            if (text_width(style.font, candidate) > available) {
                lines.push_back(current);
                current = word;
            } else {
                current = candidate;
            }
        }
        if (space == std::string_view::npos) break;
        pos = space + 1;
        if (pos > shown.size()) break;
    }
    lines.push_back(current);
}

// Scratch for draw(): kept between repaints so that, once grown, a
// repaint allocates nothing. Main thread only, like all drawing.
struct LayoutScratch {
    std::string shown;
    std::vector<std::string_view> lines;
};

LayoutScratch& scratch() {
    static LayoutScratch s;
    return s;
}

void draw_highlight(const Label& label, const Style& style, int x, int y, int line_height) {
    if (!label.highlight_enabled || label.highlight_start < 0 ||
        label.highlight_start >= label.highlight_end) {
        return;
    }
    // Measured on `text` itself, so dropped ampersands still count.
    const std::string_view text = label.text;
    const std::size_t start = std::min<std::size_t>(label.highlight_start, text.size());
    const std::size_t end = std::min<std::size_t>(label.highlight_end, text.size());
    const std::string_view prefix = text.substr(0, start);
    const std::string_view part = text.substr(start, end > start ? end - start : 0);
    const int width = text_width(style.font, part);
    const int height = line_height - 2;
    if (width <= 0 || height <= 0) return;
    const unsigned long pixel = widget_pixel(label, label.highlight_color);
    const Rect area = Rect::sized(x + text_width(style.font, prefix), y + 1, width, height);
    draw_foreground(draw_target(label), pixel);
    draw_fill(draw_target(label), area);
}

}  // namespace

Label::Label(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_, int x,
             int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, ctx_, x, y, width, height, "GtkLabel", "Label"),
      disabled_text_color(theme_color(slot_muted, fallback_disabled_text)) {}

void set_text(Label& label, std::string_view text) {
    label.text.assign(text);
    label.highlight_start = -1;
    label.highlight_end = -1;
}

std::vector<std::string> layout_lines(const Label& label, const Style& style) {
    std::string shown;
    std::vector<std::string_view> views;
    shown_text(label, shown);
    split_lines(label, style, shown, views);
    return std::vector<std::string>(views.begin(), views.end());
}

int label_inset(const Style& style) {
    if (!rounded_enabled()) return plain_inset;
    const int basis = std::min(std::max(style_metrics.base_radius, font_height(style)), 40);
    return std::max(plain_inset, static_cast<int>(std::lround(basis * style_metrics.inset_scale)));
}

int label_line_height(const Style& style) {
    return style.font ? style.font->ascent + style.font->descent + 2 : no_font_line_height;
}

int label_block_top(const Label& label, const Style& style, int line_count) {
    const int free_height = (label.bottom - label.top) - line_count * label_line_height(style);
    // Truncation toward zero: a block taller than the label starts above it.
    return label.top + static_cast<int>(free_height * label.v_align);
}

int label_line_x(const Label& label, const Style& style, int line_width) {
    const int p = label_inset(style);
    const int free_width = (label.right - label.left) - 2 * p - line_width;
    return std::max(label.left + p + static_cast<int>(free_width * label.h_align), label.left + p);
}

namespace {

// Calls line(text, x, y, line_height, count) for every line draw()
// shows, where (x, y) is its top-left corner and `count` the number of
// lines laid out (in the scratch), shown or not.
template <class F>
void for_each_line(const Label& label, const Style& s, F&& line) {
    LayoutScratch& layout = scratch();
    shown_text(label, layout.shown);
    split_lines(label, s, layout.shown, layout.lines);
    const int count = static_cast<int>(layout.lines.size());
    const int line_height = label_line_height(s);
    const int first_top = label_block_top(label, s, count);
    for (int i = 0; i < count; ++i) {
        const int y = first_top + i * line_height;
        if (y + line_height > label.bottom) break;
        const std::string_view text = layout.lines[static_cast<std::size_t>(i)];
        line(text, label_line_x(label, s, text_width(s.font, text)), y, line_height, count);
    }
}

}  // namespace

void draw(const Label& label) {
    if (!label.visible) return;
    Style s = draw_style(label);
    if (!label.enabled) set_style_color(s, style_text, label.disabled_text_color, *label.ctx);
    const int ascent = s.font ? s.font->ascent : 0;
    for_each_line(label, s, [&](std::string_view line, int x, int y, int line_height, int count) {
        if (count == 1) draw_highlight(label, s, x, y, line_height);
        draw_text(label, s, s.pixels[style_text], x, y + ascent, line);
    });
    end_draw(label);
}
