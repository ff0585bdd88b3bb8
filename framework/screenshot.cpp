#include "framework/screenshot.h"

#include <X11/Xutil.h>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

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
        const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) +
                         static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
        int x = 0;
#if defined(SCREENSHOT_HAVE_SSSE3)
        if (cpu_has_ssse3()) any |= convert_row_ssse3(in, out, width, x);
#endif
        any |= convert_row_scalar(in, out, x, width);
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

bool capture_window(Display* display, Window window, WindowPicture& picture, std::string& error) {
    error.clear();
    picture.width = 0;
    picture.height = 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        picture.width = attributes.width;
        picture.height = attributes.height;
    }
    bool all_black = true;
    for (int attempt = 0; attempt < capture_attempts && all_black; ++attempt) {
        XSync(display, False);
        std::this_thread::sleep_for(settle_time);
        if (!grab_window_rgb(display, window, picture.width, picture.height, picture.rgb, all_black)) {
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
