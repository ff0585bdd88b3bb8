// SPDX-License-Identifier: MIT
// How a TrueColor visual lays out red, green and blue in a pixel, and the
// conversion between its pixels and the 0x00RRGGBB words the shapes blend.
// On the usual 24- and 32-bit visuals the two are the same (`rgb888`), and
// the shapes work on the pixels as they come; a 30-bit visual holds ten
// bits a channel at other places, so its pixels go through the masks.
#pragma once

#include <bit>
#include <cstdint>

struct PixelFormat {
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
    };
    Channel red, green, blue;
    bool rgb888 = true;

    static constexpr Channel channel(std::uint32_t mask) {
        const int shift = mask != 0 ? std::countr_zero(mask) : 0;
        return Channel{mask, shift, std::popcount(mask)};
    }
    static constexpr PixelFormat from_masks(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return PixelFormat{channel(r), channel(g), channel(b),
                           r == 0xFF0000u && g == 0x00FF00u && b == 0x0000FFu};
    }

    // An 8-bit level as `bits` bits: repeated to 16 bits, as X colours are,
    // then the top ones, so 255 is the top level.
    static constexpr std::uint32_t narrow(std::uint32_t level, const Channel& c) {
        if (c.bits <= 0) return 0;
        const std::uint32_t wide = level * 257u;
        const std::uint32_t field = c.bits >= 16 ? wide << (c.bits - 16) : wide >> (16 - c.bits);
        return (field << c.shift) & c.mask;
    }
    // A field as 8 bits by repeating its bits, the way the server reports
    // TrueColor levels: narrow() of a level gives that level back.
    static constexpr std::uint32_t widen(std::uint32_t pixel, const Channel& c) {
        if (c.bits <= 0) return 0;
        const std::uint32_t v = (pixel & c.mask) >> c.shift;
        if (c.bits >= 8) return v >> (c.bits - 8);
        std::uint32_t out = 0;
        int filled = 0;
        for (; filled < 8; filled += c.bits) out = out << c.bits | v;
        return out >> (filled - 8);
    }

    constexpr std::uint32_t to_pixel(std::uint32_t word) const {
        if (rgb888) return word & 0x00FFFFFFu;
        return narrow((word >> 16) & 0xFFu, red) | narrow((word >> 8) & 0xFFu, green) |
               narrow(word & 0xFFu, blue);
    }
    constexpr std::uint32_t to_word(std::uint32_t pixel) const {
        if (rgb888) return pixel & 0x00FFFFFFu;
        return widen(pixel, red) << 16 | widen(pixel, green) << 8 | widen(pixel, blue);
    }
};
