// SPDX-License-Identifier: MIT
#include "framework/screenshot.h"

#include <X11/Xutil.h>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "framework/png.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/x_error_trap.h"

namespace {

constexpr int capture_attempts = 3;
// Gives the main thread's drawing time to reach the window before each
// read-back.
constexpr std::chrono::milliseconds settle_time{300};

// The common case, a 32-bit LSBFirst image: each pixel is a little-endian
// word 0x..RRGGBB, read straight from the image rows.
inline void store_rgb(const std::uint8_t* in, std::uint8_t* out) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
}

// Converts pixels [x, width) of one row; answers the OR of their colour
// bytes, so that a solid black picture can be told without a second pass.
std::uint32_t convert_row_scalar(const std::uint8_t* in, std::uint8_t* out, int x, int width) {
    std::uint32_t any = 0;
    for (in += 4 * x, out += 3 * x; x < width; ++x, in += 4, out += 3) {
        store_rgb(in, out);
        any |= static_cast<std::uint32_t>(in[0] | in[1] | in[2]);
    }
    return any;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCREENSHOT_HAVE_SSSE3 1
// Four pixels per shuffle. Each 16-byte store carries 12 bytes of ours and
// 4 that the next step overwrites, so the loop stops while at least six
// pixels remain and leaves the rest of the row to the scalar tail.
__attribute__((target("ssse3"))) std::uint32_t convert_row_ssse3(const std::uint8_t* in,
                                                                 std::uint8_t* out, int width,
                                                                 int& done) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i any = _mm_setzero_si128();
    int x = 0;
    for (; width - x >= 6; x += 4, in += 16, out += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        any = _mm_or_si128(any, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    }
    done = x;
    any = _mm_and_si128(any, _mm_set1_epi32(0x00FFFFFF));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF ? 0u : 1u;
}

bool cpu_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

std::uint8_t convert_direct(const XImage* image, int width, int height, std::uint8_t* out) {
    std::uint32_t any = 0;
    const std::size_t out_row = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y, out += out_row) {
        const auto* in =
            reinterpret_cast<const std::uint8_t*>(image->data) +
            static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
        int x = 0;
#if defined(SCREENSHOT_HAVE_SSSE3)
        if (cpu_has_ssse3()) any |= convert_row_ssse3(in, out, width, x);
#endif
        any |= convert_row_scalar(in, out, x, width);
    }
    return any != 0 ? 1 : 0;
}

// How the pixel values of the window's visual become 8-bit RGB. A
// TrueColor or DirectColor pixel holds one field per channel, found by
// the visual's masks (TrueColor: the field is the level itself;
// DirectColor: it indexes that channel of the colormap). Every other class
// holds one colormap index per pixel.
struct PixelDecoder {
    bool packed_rgb = false;  // TrueColor 0x..RRGGBB: the fast path applies
    bool indexed = false;
    struct Channel {
        unsigned long mask = 0;
        int shift = 0;
        std::vector<std::uint8_t> level;  // by field value
    };
    Channel channels[3];
    std::vector<std::array<std::uint8_t, 3>> palette;  // by colormap index
};

// X colours have 16 bits per channel; round to the nearest 8-bit level.
std::uint8_t to_8bit(unsigned value) {
    return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
}

// An n-bit level as 8 bits by repeating its bits (5-bit 10110 becomes
// 10110101), the way the X server itself reports TrueColor levels: 0
// stays 0 and the top level becomes 255.
std::uint8_t widen_level(unsigned long v, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    unsigned long out = 0;
    int filled = 0;
    for (; filled < 8; filled += bits) out = out << bits | v;
    return static_cast<std::uint8_t>(out >> (filled - 8));
}

// The channel of `mask`, each field value widened to 8 bits.
PixelDecoder::Channel channel_of(unsigned long mask) {
    PixelDecoder::Channel c;
    c.mask = mask;
    c.shift = mask != 0 ? std::countr_zero(mask) : 0;
    const unsigned long top = mask >> c.shift;
    const int bits = std::popcount(top);
    c.level.resize(static_cast<std::size_t>(top) + 1);
    for (unsigned long v = 0; v <= top; ++v) c.level[v] = widen_level(v, bits);
    return c;
}

// Asks the server for the colours of `pixels` (one round trip).
std::vector<XColor> query_colors(Display* display, Colormap colormap,
                                 const std::vector<unsigned long>& pixels) {
    std::vector<XColor> colors(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) colors[i].pixel = pixels[i];
    if (!colors.empty()) {
        XQueryColors(display, colormap, colors.data(), static_cast<int>(colors.size()));
    }
    return colors;
}

// DirectColor: field value v of a channel shows entry v of that channel
// of the colormap, so one query of the pixels with v in every field gives
// all three channels.
void load_direct_levels(Display* display, Colormap colormap, PixelDecoder& d) {
    std::size_t entries = 0;
    for (const PixelDecoder::Channel& c : d.channels) entries = std::max(entries, c.level.size());
    std::vector<unsigned long> pixels(entries);
    for (std::size_t v = 0; v < entries; ++v) {
        for (const PixelDecoder::Channel& c : d.channels) {
            pixels[v] |= std::min<unsigned long>(v, c.level.size() - 1) << c.shift;
        }
    }
    const std::vector<XColor> colors = query_colors(display, colormap, pixels);
    for (std::size_t v = 0; v < entries; ++v) {
        const unsigned short values[3] = {colors[v].red, colors[v].green, colors[v].blue};
        for (int k = 0; k < 3; ++k) {
            if (v < d.channels[k].level.size()) d.channels[k].level[v] = to_8bit(values[k]);
        }
    }
}

void load_palette(Display* display, Colormap colormap, int entries, PixelDecoder& d) {
    std::vector<unsigned long> pixels(static_cast<std::size_t>(std::max(entries, 0)));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i;
    const std::vector<XColor> colors = query_colors(display, colormap, pixels);
    d.palette.resize(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i) {
        d.palette[i] = {to_8bit(colors[i].red), to_8bit(colors[i].green), to_8bit(colors[i].blue)};
    }
}

PixelDecoder decoder_for(Display* display, const XWindowAttributes& attributes) {
    PixelDecoder d;
    const Visual* visual = attributes.visual;
    const Colormap colormap =
        attributes.colormap != 0 ? attributes.colormap : DefaultColormapOfScreen(attributes.screen);
    if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
        d.channels[0] = channel_of(visual->red_mask);
        d.channels[1] = channel_of(visual->green_mask);
        d.channels[2] = channel_of(visual->blue_mask);
        if (visual->c_class == DirectColor) {
            load_direct_levels(display, colormap, d);
        } else {
            d.packed_rgb = visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                           visual->blue_mask == 0xFF;
        }
        return d;
    }
    d.indexed = true;
    load_palette(display, colormap, visual->map_entries, d);
    return d;
}

// Any other layout goes through Xlib's generic accessor and the decoder.
std::uint8_t convert_generic(XImage* image, const PixelDecoder& d, int width, int height,
                             std::uint8_t* out) {
    static constexpr std::array<std::uint8_t, 3> black{};
    std::uint8_t any = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (d.indexed) {
                const auto& rgb = pixel < d.palette.size() ? d.palette[pixel] : black;
                std::memcpy(out, rgb.data(), 3);
            } else {
                for (int k = 0; k < 3; ++k) {
                    const PixelDecoder::Channel& c = d.channels[k];
                    out[k] = c.level[(pixel & c.mask) >> c.shift];
                }
            }
            any |= static_cast<std::uint8_t>(out[0] | out[1] | out[2]);
        }
    }
    return any;
}

}  // namespace

namespace {

// The child of the root window that holds `window` (a window manager's
// frame, or the window itself); 0 when the tree cannot be walked.
Window top_level_of(Display* display, Window window, Window root) {
    for (Window w = window;;) {
        Window tree_root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &tree_root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

// Whether a window of another client lies over part of ours, so that
// reading ours back would give its pixels. Under a compositing manager
// every window keeps pixels of its own and none covers another's.
bool window_is_covered(Display* display, Window window, const XWindowAttributes& attributes) {
    if (attributes.map_state != IsViewable) return false;  // the read-back fails anyway
    const std::string manager =
        "_NET_WM_CM_S" + std::to_string(XScreenNumberOfScreen(attributes.screen));
    const Atom selection = XInternAtom(display, manager.c_str(), True);  // no such atom: no manager
    if (selection != 0 && XGetSelectionOwner(display, selection) != 0) return false;
    // Another client's windows may vanish while they are looked at.
    XErrorTrap trap(display);
    const Window root = attributes.root;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return false;
    const Rect ours = Rect::sized(x, y, attributes.width, attributes.height);
    const Window top = top_level_of(display, window, root);
    Window tree_root = 0, parent = 0;
    Window* stack = nullptr;  // bottom to top
    unsigned count = 0;
    if (top == 0 || XQueryTree(display, root, &tree_root, &parent, &stack, &count) == 0)
        return false;
    bool above = false;
    bool covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (stack[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes other;
        if (!above || XGetWindowAttributes(display, stack[i], &other) == 0) continue;
        const Rect theirs = Rect::sized(other.x, other.y, other.width + 2 * other.border_width,
                                        other.height + 2 * other.border_width);
        covered = other.c_class == InputOutput && other.map_state == IsViewable &&
                  !intersect(ours, theirs).empty();
    }
    if (stack != nullptr) XFree(stack);
    return covered;
}

// One read-back of `source` (the window, or a pixmap of its depth), its
// pixel values decoded by the window's visual.
bool grab_rgb(Display* display, Window window, Drawable source, int width, int height,
              std::vector<std::uint8_t>& rgb, bool& all_black) {
    all_black = true;
    if (width <= 0 || height <= 0) return false;
    XImage* image = nullptr;
    PixelDecoder decoder;
    {
        // Reading back a window that is not viewable raises BadMatch,
        // which Xlib's default handler would turn into the end of the
        // program.
        XErrorTrap trap(display);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
        image = XGetImage(display, source, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
        // XGetImage waits for its reply, so a failure has been seen (and
        // answered with no image) by the time it returns.
        if (image != nullptr) decoder = decoder_for(display, attributes);
    }
    if (image == nullptr) return false;
    rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The word packing of the fast path assumes a little-endian host.
    const bool direct = decoder.packed_rgb && image->bits_per_pixel == 32 &&
                        image->byte_order == LSBFirst && std::endian::native == std::endian::little;
    const std::uint8_t any = direct ? convert_direct(image, width, height, rgb.data())
                                    : convert_generic(image, decoder, width, height, rgb.data());
    XDestroyImage(image);
    all_black = any == 0;
    return true;
}

}  // namespace

bool grab_window_rgb(Display* display, Window window, int width, int height,
                     std::vector<std::uint8_t>& rgb, bool& all_black) {
    return grab_rgb(display, window, window, width, height, rgb, all_black);
}

bool capture_window(Display* display, Window window, WindowPicture& picture, std::string& error) {
    error.clear();
    picture.width = 0;
    picture.height = 0;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        picture.width = attributes.width;
        picture.height = attributes.height;
    }
    bool all_black = true;
    for (int attempt = 0; attempt < capture_attempts && all_black; ++attempt) {
        XSync(display, False);
        std::this_thread::sleep_for(settle_time);
        // The retained frame is the window as drawn, whatever covers it or
        // lies off the screen; without one, only an uncovered window shows
        // its own pixels.
        TrustedFrame frame;
        Drawable source = window;
        if (trusted_frame(window, frame) && frame.width == picture.width &&
            frame.height == picture.height) {
            source = frame.pixmap;
        } else if (window_is_covered(display, window, attributes)) {
            error = "the window is covered by another window";
            return false;
        }
        if (!grab_rgb(display, window, source, picture.width, picture.height, picture.rgb,
                      all_black)) {
            error = "XGetImage failed";
            return false;
        }
    }
    if (all_black) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return true;
}

bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error) {
    WindowPicture picture;
    return capture_window(display, window, picture, error) &&
           write_png(path, picture.width, picture.height, picture.rgb.data(), error);
}
