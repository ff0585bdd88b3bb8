#include "toolkit/render/context.h"
// Placeholder: styles and fonts are being written.
Style empty_style() { return Style{}; }
int font_height(const Style& style) { return style.font ? style.font->ascent + style.font->descent : 0; }
void load_style(RenderContext&, const std::string&, Rgb, Rgb, Rgb, Rgb, int, int, const std::string&) {}
Style find_style(RenderContext& context, std::string_view) { return context.styles.empty() ? empty_style() : context.styles[0]; }
