// SPDX-License-Identifier: MIT
#include "app/main_styles.h"

#include "toolkit/widgets/list_view.h"

namespace {

constexpr int style_radius = 6;
constexpr int style_border_width = 1;

}  // namespace

void load_main_styles(RenderContext& context, const Theme* theme) {
    // Null without a theme, so each call below passes its fixed grey as the fallback; otherwise a
    // pointer into the theme's own colours, not a copy.
    auto slot = [theme](int s) { return theme ? &theme->colors[s] : nullptr; };
    // With a theme the last two colours are the same foreground; without one they differ, 60
    // against 20.
    load_style(context, "default", pick_color(slot(slot_surface), {225, 225, 225}),
               pick_color(slot(slot_border), {120, 120, 120}),
               pick_color(slot(slot_foreground), {60, 60, 60}),
               pick_color(slot(slot_foreground), {20, 20, 20}), style_radius, style_border_width,
               main_style_font);
    load_style(context, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240},
               style_radius, style_border_width, main_style_font);
    // The current style is an index, so it is looked up by name rather than assumed from load
    // order; with no match it stays as it was.
    for (std::size_t i = 0; i < context.styles.size(); ++i) {
        if (context.styles[i].name == "default") {
            context.current = static_cast<int>(i);
            break;
        }
    }
}

// Only sets fields and draws nothing, so it must follow the list's creation and precede a repaint.
void apply_list_theme(ListView& list, const Theme* theme) {
    if (theme == nullptr) return;
    list.background_color = to_rgb(theme->colors[slot_surface]);
    list.selection_color = to_rgb(theme->colors[slot_selection]);
    list.grid_color = to_rgb(theme->colors[slot_border]);
}
