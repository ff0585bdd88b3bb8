// SPDX-License-Identifier: MIT
// The main window's two drawing styles and the cache list's theme
// colours, in one place for the window, the tests and the benchmarks that
// draw as it does.
#pragma once

#include "framework/theme.h"
#include "toolkit/render/context.h"

struct ListView;

inline constexpr const char* main_style_font = "-misc-fixed-medium-r-normal--13-*";

// Loads "default" (the theme's surface, border and foreground colours, or
// fixed greys without a theme) and "dark" (the same with any theme), both
// in the 13-pixel fixed font with corner radius 6 and border width 1;
// then makes "default" the current style.
void load_main_styles(RenderContext& context, const Theme* theme);

// The cache list's background, selection and grid colours: the theme's
// surface, selection and border. Without a theme the list keeps its own.
void apply_list_theme(ListView& list, const Theme* theme);
