// SPDX-License-Identifier: MIT
#include "toolkit/widgets/entry.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "toolkit/render/draw_ops.h"
#include "toolkit/render/shapes.h"
#include "toolkit/render/text.h"

namespace {

// The constructor hands these to theme_color, each beside a theme slot. Placeholder and disabled
// text ask for the same slot but keep fallbacks of their own.
constexpr Rgb fallback_fill{255, 255, 255};
constexpr Rgb fallback_disabled_fill{235, 235, 235};
constexpr Rgb fallback_focus{60, 120, 200};
constexpr Rgb fallback_selection{180, 205, 245};
constexpr Rgb fallback_placeholder{150, 150, 150};
constexpr Rgb fallback_disabled_text{140, 140, 140};
constexpr Rgb fallback_caret{20, 20, 20};

constexpr int plain_inset = 8;
constexpr int focus_border_width = 2;
constexpr int glyph_margin = 3;      // bytes wholly outside these side margins are skipped
constexpr int selection_margin = 4;  // above and below the selection
constexpr int caret_margin = 5;      // above and below the caret

int length(const Entry& e) { return static_cast<int>(e.text.size()); }

// Null without a context; text_width then counts 8 pixels per byte, so caret and scroll arithmetic
// still work.
const XFontStruct* entry_font(const Entry& e) {
    return e.ctx ? find_style(*e.ctx, e.style_name).font : nullptr;
}

// Prefix widths as a running sum of byte widths, each byte measured once
// per operation. XTextWidth of a core font is that very sum, so the widths
// are the same; a long text then costs one pass per operation, and the
// width cache holds one entry per distinct byte instead of one per prefix.
struct ByteWidths {
    // Every width in the table belongs to this font, so a table serves one operation and is not
    // kept in the entry, whose style may change in between.
    const XFontStruct* font;
    std::array<int, 256> width;
};

// Zero cannot mark an empty place, because a glyph may really be 0 pixels wide and would then be
// measured again each time.
constexpr int unmeasured = INT_MIN;

ByteWidths byte_widths(const XFontStruct* font) {
    ByteWidths w{font, {}};
    w.width.fill(unmeasured);
    return w;
}

int byte_width(ByteWidths& w, char byte) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would index
    // before the array.
    int& width = w.width[static_cast<unsigned char>(byte)];
    if (width == unmeasured) width = text_width(w.font, std::string_view(&byte, 1));
    return width;
}

// Width of the first n bytes. A negative n counts as 0 and one past the end as the whole text. The
// lower bound is applied before the cast, since -1 as an unsigned size would select the whole
// text.
int prefix_width_with(const Entry& e, ByteWidths& w, int n) {
    const auto bytes =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), e.text.size());
    int sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) sum += byte_width(w, e.text[i]);
    return sum;
}

// Window x of the first byte before scrolling. Alignment moves the text only while there is room
// to spare: an inner width of 100 and a text of 40 leave 60, so centred text moves 30 and
// right-aligned text 60. A text that is too wide starts at the left inset, and scroll_x does the
// rest.
int origin_with(const Entry& e, ByteWidths& w) {
    int x = e.left + entry_inset();
    if (e.align > entry_align_left && !e.text.empty()) {
        const int extra = entry_inner_width(e) - prefix_width_with(e, w, length(e));
        if (extra > 0) x += e.align == entry_align_centre ? extra / 2 : extra;
    }
    return x;
}

// Turns x into a distance from the start of the text, then picks the byte boundary nearest to it.
// With bytes 8 wide, a distance of 12 is 4 from both boundaries 1 and 2 and gives 1, while 13
// gives 2. Left of the text the answer is 0.
int caret_from_x_with(const Entry& e, ByteWidths& w, int x) {
    const int t = x + e.scroll_x - origin_with(e, w);
    int best = 0;
    int distance = std::abs(t);
    int prefix = 0;
    for (int i = 1; i <= length(e); ++i) {
        prefix += byte_width(w, e.text[static_cast<std::size_t>(i - 1)]);
        const int d = std::abs(prefix - t);
        if (d < distance) {  // a tie keeps the lower index
            best = i;
            distance = d;
        }
    }
    return best;
}

// Scrolls no further than needed. With an inner width of 100 and scroll_x at 0, a caret at 130
// scrolls to 30; moving it back to 20 then scrolls to 20. The left edge is tested last so that it
// wins when the field is narrower than its insets and the inner width is negative.
void ensure_visible_with(Entry& e, ByteWidths& w) {
    const int c = prefix_width_with(e, w, e.caret);
    const int inner = entry_inner_width(e);
    if (c - e.scroll_x > inner) e.scroll_x = c - inner;
    if (c < e.scroll_x) e.scroll_x = c;
    if (e.scroll_x < 0) e.scroll_x = 0;
}

// The owner may write caret and anchor directly; every operation works on
// positions inside the text.
void clamp_positions(Entry& e) {
    e.caret = std::clamp(e.caret, 0, length(e));
    e.anchor = std::clamp(e.anchor, 0, length(e));
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Maps ASCII letters only, whatever the locale; other bytes pass unchanged. One byte stays one
// byte, so caret positions and max_length are not affected.
char map_case(const Entry& e, char c) {
    if (e.case_mode == case_upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (e.case_mode == case_lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool has_selection(const Entry& e) { return e.anchor != e.caret; }

// Needs both positions inside the text, because erase throws when its start lies past the end. key
// clamps them before any editing function gets here.
void delete_selection(Entry& e) {
    const int lo = std::min(e.anchor, e.caret);
    const int hi = std::max(e.anchor, e.caret);
    e.text.erase(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    e.caret = e.anchor = lo;
}

// The end of every editing key, also when nothing changed.
bool finish_edit(Entry& e) {
    ensure_caret_visible(e);
    invoke(e.on_change);
    return true;
}

// Moving the anchor along drops the selection, so no key handled here extends one.
bool move_caret(Entry& e, int to) {
    e.caret = e.anchor = to;
    ensure_caret_visible(e);
    return true;
}

bool backspace(Entry& e) {
    if (has_selection(e)) {
        delete_selection(e);
    } else {
        // Nothing to remove: the key still counts as taken, but on_change is not called.
        if (e.caret == 0) return true;
        e.text.erase(static_cast<std::size_t>(e.caret - 1), 1);
        e.anchor = --e.caret;
    }
    return finish_edit(e);
}

bool delete_forward(Entry& e) {
    if (has_selection(e)) {
        delete_selection(e);
    } else {
        if (e.caret >= length(e)) return true;
        e.text.erase(static_cast<std::size_t>(e.caret), 1);
        e.anchor = e.caret;
    }
    return finish_edit(e);
}

// The first byte decides whether the key is ours: a control character is refused and left to the
// caller, while later unprintable bytes are merely skipped.
bool type_bytes(Entry& e, std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty() || !printable(static_cast<unsigned char>(bytes[0]))) return false;
    // Removed before the length test, so that the replaced bytes make room. With max_length 4 and
    // "23" selected in "1234", typing 9 leaves "14" and then gives "194".
    if (has_selection(e)) delete_selection(e);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (!printable(b) || (e.digits_only && !digit(b))) continue;
        // A max_length of 0 or less means no limit.
        if (e.max_length > 0 && length(e) >= e.max_length) break;
        e.text.insert(static_cast<std::size_t>(e.caret), 1, map_case(e, byte));
        ++e.caret;
    }
    e.anchor = e.caret;
    return finish_edit(e);
}

// --- drawing -----------------------------------------------------------------

void draw_field(const Entry& e, Style& s) {
    // Changes the caller's copy of the style, not the shared one. The fill comes first because the
    // stroke needs the edge it returns.
    set_style_color(s, style_fill, e.enabled ? e.fill_color : e.disabled_fill_color, *e.ctx);
    const FillEdge edge = fill_rounded(draw_target(e), s, bounds(e));
    if (e.focused) {
        set_style_color(s, style_border, e.focus_color, *e.ctx);
        s.border_width = focus_border_width;
    }
    stroke_rounded(draw_target(e), s, bounds(e), edge);
}

// The part of the field its contents may use: inside the side margins,
// so that a text, selection or caret scrolled past an end neither lands
// on the outline nor beside the field, where no repaint clears it.
Rect text_area(const Entry& e) {
    return Rect{e.left + glyph_margin, e.top, e.right - glyph_margin, e.bottom};
}

void clip_to_text_area(const Entry& e) {
    const Rect area = text_area(e);
    clip_drawing(e, area.x0, area.y0, area.width(), area.height());
}

// Clamped as numbers as well as clipped: a long text's prefix widths lie
// beyond the 16-bit coordinates of the protocol.
void draw_selection(const Entry& e, ByteWidths& w, int origin) {
    const int lo = std::clamp(std::min(e.anchor, e.caret), 0, length(e));
    const int hi = std::clamp(std::max(e.anchor, e.caret), 0, length(e));
    if (lo == hi || (!e.focused && e.hide_selection_unfocused)) return;
    const Rect area = text_area(e);
    // For a field from 0 to 100 the text area runs from 3 to 97. With origin 8, scroll_x 50 and a
    // selection from 0 to 200 in the text, the ends -42 and 158 become 3 and 97.
    const int x1 = std::max(origin + prefix_width_with(e, w, lo) - e.scroll_x, area.x0);
    const int x2 = std::min(origin + prefix_width_with(e, w, hi) - e.scroll_x, area.x1);
    const int height = (e.bottom - e.top) - 2 * selection_margin;
    if (height <= 0 || x2 <= x1) return;
    const unsigned long pixel = widget_pixel(e, e.selection_color);
    draw_foreground(draw_target(e), pixel);
    draw_fill(draw_target(e), Rect::sized(x1, e.top + selection_margin, x2 - x1, height));
}

// Byte by byte, so that password stars sit where the real bytes would.
void draw_bytes(const Entry& e, const Style& s, ByteWidths& w, int origin, int baseline) {
    const unsigned long pixel =
        e.enabled ? s.pixels[style_text] : widget_pixel(e, e.disabled_text_color);
    const bool masked = e.password && !e.reveal;
    const Rect area = text_area(e);
    int before = 0;  // prefix width of byte i
    for (int i = 0; i < length(e); ++i) {
        const int cw = byte_width(w, e.text[static_cast<std::size_t>(i)]);
        const int cx = origin + before - e.scroll_x;
        // Advanced before the skip below, since bytes left of the area still push the later ones
        // to the right.
        before += cw;
        // A byte that is only partly inside is still drawn, and the clip set by draw trims it.
        if (cx + cw <= area.x0 || cx >= area.x1) continue;  // wholly clipped
        const char glyph = masked ? '*' : e.text[static_cast<std::size_t>(i)];
        draw_text(e, s, pixel, cx, baseline, std::string_view(&glyph, 1));
    }
}

void draw_caret(const Entry& e, ByteWidths& w, int origin) {
    if (!e.focused || !e.enabled || !e.caret_visible) return;
    // Drawing gets a const entry and cannot correct positions the owner wrote, so it clamps a
    // copy.
    const int caret = std::clamp(e.caret, 0, length(e));
    const int cx = origin + prefix_width_with(e, w, caret) - e.scroll_x;
    draw_foreground(draw_target(e), widget_pixel(e, e.caret_color));
    // The segment includes both end points while the rectangle excludes its right and bottom
    // edges, hence the added 1. In a field from 0 to 24 the caret covers rows 5 to 19 and the
    // rectangle ends at 20.
    draw_segment(draw_target(e), cx, e.top + caret_margin, cx, e.bottom - caret_margin,
                 Rect{cx, e.top + caret_margin, cx + 1, e.bottom - caret_margin + 1});
}

}  // namespace

// The caret starts behind the initial text with nothing selected. anchor is initialised from
// caret, and members are initialised in the order they are declared, so caret has to be declared
// first.
Entry::Entry(Display* display_, int screen_, Window window_, GC gc_, RenderContext* ctx_, int x,
             int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, ctx_, x, y, width, height, "GtkEntry", "Sample text"),
      caret(static_cast<int>(text.size())),
      anchor(caret),
      fill_color(theme_color(slot_background, fallback_fill)),
      disabled_fill_color(theme_color(slot_surface, fallback_disabled_fill)),
      focus_color(theme_color(slot_accent, fallback_focus)),
      selection_color(theme_color(slot_selection, fallback_selection)),
      placeholder_color(theme_color(slot_muted, fallback_placeholder)),
      disabled_text_color(theme_color(slot_muted, fallback_disabled_text)),
      caret_color(theme_color(slot_foreground, fallback_caret)) {}

int entry_inset() {
    if (!rounded_enabled()) return plain_inset;
    const int basis = std::min(std::max(style_metrics.base_radius, 0), 40);
    return static_cast<int>(std::lround(basis * style_metrics.inset_scale));
}

int entry_inner_width(const Entry& e) { return (e.right - e.left) - 2 * entry_inset(); }

// Each call starts with an empty width table. Code here that needs several widths in one operation
// shares a table through prefix_width_with instead.
int prefix_width(const Entry& e, int n) {
    ByteWidths w = byte_widths(entry_font(e));
    return prefix_width_with(e, w, n);
}

int text_origin_x(const Entry& e) {
    ByteWidths w = byte_widths(entry_font(e));
    return origin_with(e, w);
}

int caret_from_x(const Entry& e, int x) {
    ByteWidths w = byte_widths(entry_font(e));
    return caret_from_x_with(e, w, x);
}

void ensure_caret_visible(Entry& e) {
    ByteWidths w = byte_widths(entry_font(e));
    ensure_visible_with(e, w);
}

// Bytes are filtered before the length limit applies, so dropped ones do not use it up: with
// digits_only and max_length 3, "a1b2c34" becomes "123". on_change is not called; only editing
// keys do that.
void set_text(Entry& e, std::string_view text) {
    // Built aside: `text` may be a view of e.text itself.
    std::string accepted;
    accepted.reserve(text.size());
    for (const char byte : text) {
        if (e.digits_only && !digit(static_cast<unsigned char>(byte))) continue;
        accepted.push_back(map_case(e, byte));
    }
    if (e.max_length > 0 && accepted.size() > static_cast<std::size_t>(e.max_length)) {
        accepted.resize(static_cast<std::size_t>(e.max_length));
    }
    e.text = std::move(accepted);
    e.caret = e.anchor = length(e);
    // An old offset could survive the next call, which scrolls only when the caret is out of view.
    // With 200 left over, a new text 250 wide in an inner width of 100 would stay at 200 instead
    // of 150.
    e.scroll_x = 0;
    ensure_caret_visible(e);
}

bool press(Entry& e, int x, int y, int button_number) {
    if (!take_press(e, x, y, button_number)) return false;
    e.caret_visible = true;
    ByteWidths w = byte_widths(entry_font(e));
    // The hit test uses the scroll offset the user saw when clicking, so it has to come before
    // ensure_visible_with changes it.
    e.caret = e.anchor = caret_from_x_with(e, w, x);
    if (e.select_all_on_press) {
        e.anchor = 0;
        e.caret = length(e);
    }
    e.dragging = true;
    ensure_visible_with(e, w);
    return true;
}

// Does not test dragging; that is up to the caller. An x beyond the field's edge can pick a byte
// out of view, and the scroll then follows the caret, so repeated calls move through a long text.
void drag_to(Entry& e, int x) {
    ByteWidths w = byte_widths(entry_font(e));
    e.caret = caret_from_x_with(e, w, x);
    clamp_positions(e);  // the anchor stays where the press put it
    ensure_visible_with(e, w);
}

void end_drag(Entry& e) { e.dragging = false; }

// True means the key was taken. Enter and the caret keys come before the editable test, so a
// read-only entry still handles them; bytes matter only when no keysym matched.
bool key(Entry& e, KeySym keysym, std::string_view bytes) {
    if (!e.focused || !e.enabled) return false;
    clamp_positions(e);
    e.caret_visible = true;
    switch (keysym) {
        case XK_Return:
        case XK_KP_Enter: invoke(e.on_enter); return true;
        case XK_Left:
            // With a selection, Left and Right go to its near edge instead of one byte on: for
            // anchor 2 and caret 5, Left gives 2 and Right gives 5.
            if (has_selection(e)) return move_caret(e, std::min(e.anchor, e.caret));
            return move_caret(e, e.caret > 0 ? e.caret - 1 : 0);
        case XK_Right:
            if (has_selection(e)) return move_caret(e, std::max(e.anchor, e.caret));
            return move_caret(e, std::min(e.caret + 1, length(e)));
        case XK_Home: return move_caret(e, 0);
        case XK_End: return move_caret(e, length(e));
        default: break;
    }
    if (!e.editable) return false;
    if (keysym == XK_BackSpace) return backspace(e);
    if (keysym == XK_Delete) return delete_forward(e);
    return type_bytes(e, bytes);
}

// The field is drawn before the clip is set, because its outline lies outside the text area.
// Selection, text and caret then go on top of each other in that order, and the clip is lifted
// before end_draw.
void draw(const Entry& e) {
    if (!e.visible) return;
    Style s = draw_style(e);
    // The copy's fill and border change for the field; the text colour
    // the bytes use stays the style's own.
    draw_field(e, s);
    ByteWidths w = byte_widths(s.font);
    const int origin = origin_with(e, w);
    clip_to_text_area(e);
    draw_selection(e, w, origin);
    const int ascent = s.font ? s.font->ascent : 0;
    const int descent = s.font ? s.font->descent : 0;
    // Centres the font's ascent and descent in the field: a height of 24 with ascent 11 and
    // descent 3 puts the baseline at 16, leaving 5 pixels above and below.
    const int baseline = e.top + ((e.bottom - e.top) + ascent - descent) / 2;
    if (e.text.empty()) {
        // origin_with ignores alignment for an empty text, so the placeholder starts at the left
        // inset even in a centred or right-aligned entry.
        draw_text(e, s, widget_pixel(e, e.placeholder_color), origin, baseline, e.placeholder);
    } else {
        draw_bytes(e, s, w, origin, baseline);
    }
    draw_caret(e, w, origin);
    unclip_drawing(e);
    end_draw(e);
}
