// SPDX-License-Identifier: MIT
// The container behind the text-width cache: (font id, text bytes) to a
// width in pixels.
//
// Most of what a watch measures is measured once: every sample brings a
// status line, a summary line and numbers that never come back, each a
// near copy of the one before. So what counts is what an entry costs, and
// that memory goes back to the system when the cache is emptied. The
// texts lie back to back in one byte arena, a text that differs in a few
// places from a recent one of the same length as just those differences;
// an entry is 16 bytes (font, offset, length, width); a table of 4-byte
// slots, twice the bound in size, finds them by hash with linear probing.
// All three live in anonymous mappings that are handed back
// (MADV_DONTNEED) on clear, so a full cache costs its stored texts plus
// 24 bytes each, and an emptied one costs nothing. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Pages of anonymous memory that grow by touching and are given back on
// reset. Keeps its address space between resets.
class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // At least `bytes` usable, zero where never written since the last
    // reset; false when the system refuses the memory.
    bool reserve(std::size_t bytes);
    unsigned char* data() const { return data_; }
    // Every page back to the system; reads then see zeros.
    void reset();

private:
    unsigned char* data_ = nullptr;
    std::size_t mapped_ = 0;
};

class WidthTable {
public:
    // The most entries it holds: one more than the cache's bound of 8192,
    // since the bound is checked only before a new entry is added.
    static constexpr std::size_t capacity = 8193;

    // True with the stored width when present.
    bool find(std::uint32_t font, std::string_view text, int& width) const;
    // Adds an absent entry; false (nothing stored) when full or out of
    // memory.
    bool insert(std::uint32_t font, std::string_view text, int width);
    std::size_t size() const { return count_; }
    void clear();

private:
    struct Entry {
        std::uint32_t font;
        std::uint32_t offset;  // of the text in the arena
        std::uint32_t length;
        std::int32_t width;
    };
    // Each slot: 0 when empty, else the entry's index + 1 in the low 14
    // bits and the top 18 bits of its hash above them, so most probes that
    // do not match never touch the entry or its text.
    static constexpr std::size_t slot_count = 16384;
    static constexpr std::uint32_t index_bits = 14;
    static constexpr std::uint32_t index_mask = (1u << index_bits) - 1;

    static std::uint64_t hash(std::uint32_t font, std::string_view text);
    bool matches(std::uint32_t slot, std::uint32_t tag, std::uint32_t font,
                 std::string_view text) const;
    // The arena offset for the entry about to be added: its text whole, or
    // (flagged) its differences from a recent whole text of the same
    // length; UINT32_MAX when there is no room.
    std::uint32_t store_text(std::uint32_t font, std::string_view text);
    const unsigned char* whole_text(std::uint32_t index) const;

    PageBuffer slots_;
    PageBuffer entries_;
    PageBuffer arena_;
    std::size_t count_ = 0;
    std::size_t arena_used_ = 0;
    // By length modulo 64: the index + 1 of the last entry of that length
    // stored whole (0: none).
    std::array<std::uint32_t, 64> recent_whole_{};
};
