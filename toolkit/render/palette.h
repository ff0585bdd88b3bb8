// SPDX-License-Identifier: MIT
// Colours and palettes: the 8-bit RGB triple every drawing call takes, and
// the shape of a theme (the 18 colour slots every theme carries). The
// toolkit owns these shapes; the catalogue of named themes lives in the
// application frame, which publishes the chosen one in `current_theme`.
#pragma once

#include <cstdint>

// An 8-bit colour triple held as ints 0..255: the form every drawing call
// takes. Turned into an X colour by alloc_pixel (color.h).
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
