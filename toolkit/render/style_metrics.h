// SPDX-License-Identifier: MIT
// The process-wide drawing metrics the shaded shapes read. The
// application frame fills `style_metrics` from the chosen theme before any
// window exists.
#pragma once

#include "toolkit/render/palette.h"

struct StyleMetrics {
    bool rounded_style = false;
    int base_radius = 16;
    double radius_scale_large = 1.1;
    double radius_scale_small = 0.5;
    double inset_scale = 0.9;
    int panel_border_width = 1;
    int shadow_offset = 6;
    int shadow_blur = 16;
    double shadow_alpha = 0.45;
    double highlight_mix = 0.07;
    double shade_mix = 0.05;
    Rgb backdrop_rgb{13, 17, 23};
};

inline constexpr StyleMetrics default_style_metrics{};

// Written once on the main thread before any window exists, then only read.
extern StyleMetrics style_metrics;
