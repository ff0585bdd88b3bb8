// Palette records and the process-wide drawing metrics.
//
// The toolkit owns the shape of a palette (the 18 colour slots every theme
// carries) and the metrics its shaded drawing reads. The catalogue of named
// themes lives in the application frame, which publishes the chosen one in
// `current_theme` and fills `style_metrics` from it before any window exists.
#pragma once

#include <cstdint>

// An 8-bit colour triple held as ints 0..255: the form every drawing call
// takes. Turned into an X colour by alloc_pixel.
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct ThemeColor {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

constexpr Rgb to_rgb(ThemeColor c) { return Rgb{c.red, c.green, c.blue}; }

inline constexpr int theme_slot_count = 18;

// The slots this toolkit and its users read; 7..17 are carried but unused.
enum ThemeSlot : int {
    slot_background = 0,
    slot_foreground = 1,
    slot_surface = 2,
    slot_accent = 3,
    slot_selection = 4,
    slot_border = 5,
    slot_muted = 6,
    slot_success = 7,
    slot_warning = 8,
    slot_danger = 9,
    slot_chart1 = 10,
};

struct Theme {
    const char* name;
    const char* display_name;
    const char* description;
    bool dark;
    ThemeColor colors[theme_slot_count];
};

// The selected theme, or null for none; widget constructors copy slot
// colours from it. Set only by the option parser.
extern const Theme* current_theme;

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
