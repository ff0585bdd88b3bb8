// SPDX-License-Identifier: MIT
#include "toolkit/render/context.h"

#include <cstdio>
#include <utility>

#include "toolkit/render/color.h"
#include "toolkit/render/text.h"

namespace {

// Tried in this order after the caller's pattern: "fixed" is the alias
// every core X server provides, "helvetica" a last resort for servers
// with an unusual font path.
constexpr const char* fallback_fonts[] = {"fixed", "helvetica"};

// The first font that loads wins; null comes back only when the pattern and both fallbacks fail,
// which load_style takes as the reason to add nothing.
XFontStruct* load_style_font(Display* display, const std::string& pattern) {
    XFontStruct* font = load_font_cached(display, pattern);
    for (const char* fallback : fallback_fonts) {
        if (font) break;
        font = load_font_cached(display, fallback);
    }
    return font;
}

}  // namespace

// `valid` stays false and `font` null, so font_height answers 0 for it.
Style empty_style() {
    Style style;
    style.border_width = 1;
    return style;
}

int font_height(const Style& style) {
    return style.font ? style.font->ascent + style.font->descent : 0;
}

std::string fit_text(const Style& style, std::string_view text, int max_width) {
    return fit_text(style.font, text, max_width);
}

std::string font_failure_message(const std::string& font_pattern) {
    std::string message = "Failed to load any font (tried: ";
    if (!font_pattern.empty()) message += font_pattern + ", ";
    // The fallback names are spelled out here, apart from fallback_fonts: a change to that list
    // needs the same change in this text.
    message += "fixed, helvetica)\n";
    return message;
}

void load_style(RenderContext& context, const std::string& name, Rgb fill, Rgb active_fill,
                Rgb border, Rgb text, int radius, int border_width,
                const std::string& font_pattern) {
    Style style;
    const Rgb colors[4] = {fill, active_fill, border, text};
    // A colour cannot make the load fail: alloc_pixel answers the screen's black pixel when it
    // gets none. Only the font decides below.
    for (int i = 0; i < 4; ++i) {
        style.colors[i] = colors[i];
        style.pixels[i] = static_cast<std::uint32_t>(alloc_pixel(
            context.display, context.screen, colors[i].red, colors[i].green, colors[i].blue));
    }
    style.font = load_style_font(context.display, font_pattern);
    if (!style.font) {
        std::fputs(font_failure_message(font_pattern).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    style.valid = true;
    style.radius = radius;
    style.border_width = border_width;
    style.name = name;
    // Names are not checked for duplicates. find_style searches from the front, so a second style
    // of the same name is reached only through `current`.
    context.styles.push_back(std::move(style));
}

Style find_style(RenderContext& context, std::string_view name) {
    // An empty name skips the search and means the current style, even if some style was loaded
    // with an empty name.
    if (!name.empty()) {
        for (const Style& style : context.styles) {
            if (style.name == name) return style;
        }
    }
    if (context.styles.empty()) return empty_style();
    // The reset is written back to the context, so later lookups start from 0 too. Index 0 exists
    // because the empty case has returned above.
    if (context.current < 0 || static_cast<std::size_t>(context.current) >= context.styles.size()) {
        context.current = 0;
    }
    return context.styles[static_cast<std::size_t>(context.current)];
}
