// SPDX-License-Identifier: MIT
// The built-in catalogue of twelve colour themes and the style metrics a
// chosen theme switches on.
#pragma once

#include <cstdio>

#include "toolkit/render/style_metrics.h"

inline constexpr int theme_count = 12;
extern const Theme themes[theme_count];

// Exact, case-sensitive lookup in catalogue order; null when unknown.
const Theme* find_theme(const char* name);

// "Available themes ..." and one line per theme, in catalogue order.
void print_theme_list(std::FILE* stream);

// Sets style_metrics from the theme (nothing for null, or when
// BRAMBLE_ROUNDED is exactly "0" or "off").
void apply_theme_style(const Theme* theme);

// The slot colour when a theme is selected and a slot is given, else the
// fallback.
Rgb pick_color(const ThemeColor* slot, Rgb fallback);
