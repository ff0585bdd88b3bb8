// SPDX-License-Identifier: MIT
#include "framework/png_encoder.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <wmmintrin.h>
#endif
#include <cstring>

namespace {

// Slicing-by-16: sixteen 256-entry tables let the CRC consume 16 bytes per
// step instead of one, which is what keeps a full-window screenshot within
// a couple of milliseconds (a byte-at-a-time CRC alone costs more).
constexpr int crc_slices = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, crc_slices>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (int s = 1; s < crc_slices; ++s)
            t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFFu];
    }
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void store_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::uint32_t adler_mod = 65521;
// The most bytes that can be summed before s2 could overflow 32 bits.
constexpr std::size_t adler_nmax = 5552;

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t stored_block_max = 65535;
constexpr std::size_t stored_block_header = 5;
constexpr std::size_t zlib_header = 2;
constexpr std::size_t zlib_trailer = 4;
// PNG limits a chunk's data to 2^31 - 1 bytes.
constexpr std::uint64_t chunk_limit = 0x7FFFFFFFu;

// One stored block with its header, built in place and written whole.
// Thread-local so that the writer needs no allocation and stays safe to
// call from any thread.
thread_local std::uint8_t block_buffer[stored_block_header + stored_block_max];

struct IdatLayout {
    std::uint64_t row_bytes = 0;
    std::uint64_t image_bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t chunk_bytes = 0;
};

IdatLayout idat_layout(int width, int height) {
    IdatLayout l;
    l.row_bytes = 1 + 3 * static_cast<std::uint64_t>(width);
    l.image_bytes = l.row_bytes * static_cast<std::uint64_t>(height);
    l.blocks = (l.image_bytes + stored_block_max - 1) / stored_block_max;
    l.chunk_bytes = zlib_header + l.blocks * stored_block_header + l.image_bytes + zlib_trailer;
    return l;
}

// Copies `count` bytes of the filtered scanlines, starting at `offset`,
// into `out`: every row is a filter byte 0 followed by its RGB bytes.
void copy_scanlines(const std::uint8_t* pixels, std::uint64_t row_bytes, std::uint64_t offset,
                    std::size_t count, std::uint8_t* out) {
    std::uint64_t row = offset / row_bytes;
    std::uint64_t column = offset % row_bytes;
    const std::uint64_t pixel_row = row_bytes - 1;
    while (count > 0) {
        if (column == 0) {
            *out++ = 0;
            --count;
            column = 1;
            continue;
        }
        const std::uint64_t left = row_bytes - column;
        const std::size_t n = count < left ? count : static_cast<std::size_t>(left);
        std::memcpy(out, pixels + row * pixel_row + (column - 1), n);
        out += n;
        count -= n;
        column += n;
        if (column == row_bytes) {
            column = 0;
            ++row;
        }
    }
}

struct ChunkWriter {
    std::FILE* stream;
    std::uint32_t crc = 0;
    bool ok = true;

    void put(const std::uint8_t* data, std::size_t size) {
        crc = crc32_png(crc, data, size);
        if (ok && std::fwrite(data, 1, size, stream) != size) ok = false;
    }
};

bool write_be32(std::FILE* stream, std::uint32_t v) {
    std::uint8_t b[4];
    store_be32(b, v);
    return std::fwrite(b, 1, 4, stream) == 4;
}

// Writes the IDAT chunk: the zlib stream of stored blocks around the
// filtered scanlines, streamed one block at a time.
bool write_idat(std::FILE* stream, const IdatLayout& l, const std::uint8_t* pixels) {
    if (!write_be32(stream, static_cast<std::uint32_t>(l.chunk_bytes))) return false;
    ChunkWriter w{stream};
    w.put(reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
    const std::uint8_t zlib_head[2] = {0x78, 0x01};
    w.put(zlib_head, 2);
    std::uint32_t adler = 1;
    std::uint64_t offset = 0;
    while (offset < l.image_bytes && w.ok) {
        const std::uint64_t rest = l.image_bytes - offset;
        const std::size_t len =
            rest < stored_block_max ? static_cast<std::size_t>(rest) : stored_block_max;
        std::uint8_t* block = block_buffer;
        block[0] = offset + len == l.image_bytes ? 0x01 : 0x00;
        store_le16(block + 1, static_cast<std::uint32_t>(len));
        store_le16(block + 3, static_cast<std::uint32_t>(~len & 0xFFFFu));
        copy_scanlines(pixels, l.row_bytes, offset, len, block + stored_block_header);
        adler = adler32_png(adler, block + stored_block_header, len);
        w.put(block, stored_block_header + len);
        offset += len;
    }
    std::uint8_t trailer[4];
    store_be32(trailer, adler);
    w.put(trailer, 4);
    return w.ok && write_be32(stream, w.crc);
}

}  // namespace

bool write_png_stream(std::FILE* stream, int width, int height, const std::uint8_t* pixels) {
    std::uint8_t ihdr[13];
    store_be32(ihdr, static_cast<std::uint32_t>(width));
    store_be32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (every row uses None)
    ihdr[12] = 0;  // no interlace
    return std::fwrite(png_signature, 1, sizeof png_signature, stream) == sizeof png_signature &&
           write_png_chunk(stream, "IHDR", ihdr, sizeof ihdr) &&
           write_idat(stream, idat_layout(width, height), pixels) &&
           write_png_chunk(stream, "IEND", nullptr, 0);
}

bool png_size_supported(int width, int height) {
    return width > 0 && height > 0 && idat_layout(width, height).chunk_bytes <= chunk_limit;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PNG_HAVE_CLMUL_CRC 1
// Carry-less multiplication folds 64 bytes per step into four 128-bit
// lanes, several times faster than any table method. Chosen at run time
// because not every x86-64 processor has the instruction. `crc` is the
// raw (not complemented) register; `size` is a multiple of 16, >= 64.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t crc_fold_clmul(const std::uint8_t* data,
                                                                    std::size_t size,
                                                                    std::uint32_t crc) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16), x3 = load(data + 32), x4 = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, k1k2, load(data));
        x2 = fold(x2, k1k2, load(data + 16));
        x3 = fold(x3, k1k2, load(data + 32));
        x4 = fold(x4, k1k2, load(data + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k3k4, load(data));

    // 128 bits down to 64, then a Barrett reduction to 32.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00),
                      _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool cpu_has_clmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}
#endif

// Adds `n` bytes (a multiple of 16, at most adler_nmax) to the two Adler
// sums without reducing them. Each 16-byte group adds its plain sum to s1
// and 16 * s1 plus its position-weighted sum to s2.
#if defined(__SSE2__)
void adler_run16(const std::uint8_t* data, std::size_t n, std::uint32_t& s1, std::uint32_t& s2) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero;      // running byte sum (two 64-bit lanes)
    __m128i prefix = zero;    // sum of `sums` before each group
    __m128i weighted = zero;  // position-weighted sums (four 32-bit lanes)
    const std::size_t groups = n / 16;
    for (std::size_t g = 0; g < groups; ++g, data += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        prefix = _mm_add_epi32(prefix, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low));
        weighted =
            _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high));
    }
    alignas(16) std::uint32_t lanes_sums[4], lanes_prefix[4], lanes_weighted[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_sums), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_prefix), prefix);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_weighted), weighted);
    const std::uint64_t added = std::uint64_t{lanes_sums[0]} + lanes_sums[2];
    const std::uint64_t before = std::uint64_t{lanes_prefix[0]} + lanes_prefix[2];
    const std::uint64_t w = std::uint64_t{lanes_weighted[0]} + lanes_weighted[1] +
                            lanes_weighted[2] + lanes_weighted[3];
    const std::uint64_t s2_wide = s2 + 16 * (groups * std::uint64_t{s1} + before) + w;
    s2 = static_cast<std::uint32_t>(s2_wide % adler_mod);
    s1 = static_cast<std::uint32_t>((s1 + added) % adler_mod);
}
#else
void adler_run16(const std::uint8_t* data, std::size_t n, std::uint32_t& s1, std::uint32_t& s2) {
    for (; n > 0; --n) {
        s1 += *data++;
        s2 += s1;
    }
}
#endif

}  // namespace

std::uint32_t crc32_png(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    const auto& t = crc_tables;
    crc = ~crc;
#if defined(PNG_HAVE_CLMUL_CRC)
    if (size >= 64 && cpu_has_clmul()) {
        const std::size_t wide = size & ~std::size_t{15};
        crc = crc_fold_clmul(data, wide, crc);
        data += wide;
        size -= wide;
    }
#endif
    while (size >= 16) {
        const std::uint32_t a = load_le32(data) ^ crc;
        const std::uint32_t b = load_le32(data + 4);
        const std::uint32_t c = load_le32(data + 8);
        const std::uint32_t d = load_le32(data + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        data += 16;
        size -= 16;
    }
    while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32_png(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
    std::uint32_t s1 = adler & 0xFFFFu;
    std::uint32_t s2 = adler >> 16;
    while (size > 0) {
        std::size_t n = size < adler_nmax ? size : adler_nmax;
        size -= n;
        // The modulo is deferred to the end of each run of at most 5552
        // bytes, the longest run for which s2 cannot overflow.
        const std::size_t wide = n & ~std::size_t{15};
        adler_run16(data, wide, s1, s2);
        data += wide;
        for (n -= wide; n > 0; --n) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= adler_mod;
        s2 %= adler_mod;
    }
    return s2 << 16 | s1;
}

bool write_png_chunk(std::FILE* stream, const char type[4], const std::uint8_t* data,
                     std::size_t size) {
    if (!write_be32(stream, static_cast<std::uint32_t>(size))) return false;
    ChunkWriter w{stream};
    w.put(reinterpret_cast<const std::uint8_t*>(type), 4);
    if (size > 0) w.put(data, size);
    return w.ok && write_be32(stream, w.crc);
}
