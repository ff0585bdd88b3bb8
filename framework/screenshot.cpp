#include "framework/screenshot.h"

#include <X11/Xutil.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/png.h"
#include "toolkit/render/x_error_trap.h"

namespace {

constexpr int capture_attempts = 3;
// Gives the main thread's drawing time to reach the window before each
// read-back.
constexpr std::chrono::milliseconds settle_time{300};

// The common case, a 32-bit LSBFirst image: each pixel is a little-endian
// word 0x..RRGGBB, read straight from the image rows. Four pixels are
// packed into three output words at a time.
inline std::uint32_t rgb_bytes(std::uint32_t p) {
    // Memory order R, G, B in the low three bytes of a little-endian word.
    return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

std::uint8_t convert_direct(const XImage* image, int width, int height, std::uint8_t* out) {
    std::uint32_t any = 0;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) +
                         static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
        int x = 0;
        for (; x + 4 <= width; x += 4, in += 16, out += 12) {
            std::uint32_t p[4];
            std::memcpy(p, in, 16);
            const std::uint32_t a = rgb_bytes(p[0]), b = rgb_bytes(p[1]);
            const std::uint32_t c = rgb_bytes(p[2]), d = rgb_bytes(p[3]);
            const std::uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
            std::memcpy(out, words, 12);
            any |= a | b | c | d;
        }
        for (; x < width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            any |= static_cast<std::uint32_t>(in[0] | in[1] | in[2]);
        }
    }
    return any != 0 ? 1 : 0;
}

// Any other layout goes through Xlib's generic accessor.
std::uint8_t convert_generic(XImage* image, int width, int height, std::uint8_t* out) {
    std::uint8_t any = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out[0] = static_cast<std::uint8_t>(pixel >> 16);
            out[1] = static_cast<std::uint8_t>(pixel >> 8);
            out[2] = static_cast<std::uint8_t>(pixel);
            any |= static_cast<std::uint8_t>(out[0] | out[1] | out[2]);
        }
    }
    return any;
}

}  // namespace

bool grab_window_rgb(Display* display, Window window, int width, int height,
                     std::vector<std::uint8_t>& rgb, bool& all_black) {
    all_black = true;
    if (width <= 0 || height <= 0) return false;
    XImage* image = nullptr;
    {
        // Reading back a window that is not viewable raises BadMatch,
        // which Xlib's default handler would turn into the end of the
        // program.
        XErrorTrap trap(display);
        image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
        // XGetImage waits for its reply, so a failure has been seen (and
        // answered with no image) by the time it returns.
    }
    if (image == nullptr) return false;
    rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The word packing of the fast path assumes a little-endian host.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        std::endian::native == std::endian::little;
    const std::uint8_t any = direct ? convert_direct(image, width, height, rgb.data())
                                    : convert_generic(image, width, height, rgb.data());
    XDestroyImage(image);
    all_black = any == 0;
    return true;
}

bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error) {
    error.clear();
    int width = 0, height = 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        width = attributes.width;
        height = attributes.height;
    }
    std::vector<std::uint8_t> rgb;
    bool all_black = true;
    for (int attempt = 0; attempt < capture_attempts && all_black; ++attempt) {
        XSync(display, False);
        std::this_thread::sleep_for(settle_time);
        if (!grab_window_rgb(display, window, width, height, rgb, all_black)) {
            error = "XGetImage failed";
            return false;
        }
    }
    if (all_black) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, rgb.data(), error);
}
