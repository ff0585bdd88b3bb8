#include "framework/theme.h"
// Placeholder: the catalogue is being written.
const Theme themes[theme_count] = {};
const Theme* find_theme(const char*) { return nullptr; }
void print_theme_list(std::FILE*) {}
void apply_theme_style(const Theme*) {}
Rgb pick_color(const ThemeColor* slot, Rgb fallback) { return slot ? to_rgb(*slot) : fallback; }
