// SPDX-License-Identifier: MIT
#include "toolkit/render/width_cache.h"

#include <sys/mman.h>

#include <cstring>

namespace {

constexpr std::size_t page_round(std::size_t bytes) {
    constexpr std::size_t page = 4096;
    return (bytes + page - 1) / page * page;
}

std::uint64_t load_word(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
}

}  // namespace

// ---- PageBuffer

PageBuffer::~PageBuffer() {
    if (data_ != nullptr) munmap(data_, mapped_);
}

bool PageBuffer::reserve(std::size_t bytes) {
    if (bytes <= mapped_) return true;
    // Doubling keeps the copies of a growing arena rare; untouched pages
    // cost nothing.
    std::size_t size = mapped_ == 0 ? page_round(bytes) : mapped_;
    while (size < bytes) size *= 2;
    void* grown = data_ == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(data_, mapped_, size, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(grown);
    mapped_ = size;
    return true;
}

void PageBuffer::reset() {
    if (data_ != nullptr) madvise(data_, mapped_, MADV_DONTNEED);
}

// ---- WidthTable

std::uint64_t WidthTable::hash(std::uint32_t font, std::string_view text) {
    // Eight bytes a step, each folded in by a multiply; good enough to
    // spread short texts over the table, and cheap next to the probe.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = (std::uint64_t{font} << 32 | text.size()) * k;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (; n > 8; p += 8, n -= 8) h = (h ^ load_word(p, 8)) * k, h ^= h >> 29;
    // The last one to eight bytes: as one word that overlaps the one
    // before when there is one (the length is already in the hash).
    if (text.size() >= 8) {
        h = (h ^ load_word(p + n - 8, 8)) * k;
    } else if (n >= 4) {
        h = (h ^ (load_word(p, 4) << 32 | load_word(p + n - 4, 4))) * k;
    } else if (n > 0) {
        h = (h ^ (std::uint64_t{p[0]} << 16 | std::uint64_t{p[n / 2]} << 8 | p[n - 1])) * k;
    }
    h ^= h >> 32;
    h *= k;
    return h ^ (h >> 29);
}

// A text stored as the runs where it differs from a whole text of the
// same length (its base), in the arena:
//   u32 base entry index, u16 run count, then per run u16 position,
//   u16 length and that many bytes.
// The texts a watch measures once each come in near copies (the status
// line of sample 1800 is the one of sample 1799 but for a few digits),
// so most of them take a few bytes instead of their whole length.
namespace {

constexpr std::uint32_t delta_flag = 0x80000000u;  // in Entry::offset
constexpr std::size_t delta_header = 6;
constexpr std::size_t run_header = 4;
constexpr std::size_t delta_min_length = 16;
constexpr std::size_t delta_max_length = 0xFFFF;
// Differences this close together share a run: a run's header costs as
// much as the bytes between them.
constexpr std::size_t run_gap = run_header;

std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint16_t load16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store16(unsigned char* p, std::size_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(p, &w, sizeof w);
}

// Calls run(position, length) for every run where `text` differs from
// `base` (same length); answers the bytes the runs take.
template <class Run>
std::size_t for_each_run(const unsigned char* base, std::string_view text, Run run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n;) {
        if (base[i] == t[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;  // one past the last difference of the run
        for (std::size_t j = end; j < n && j < end + run_gap; ++j) {
            if (base[j] != t[j]) end = j + 1;
        }
        run(i, end - i);
        bytes += run_header + (end - i);
        i = end;
    }
    return bytes;
}

}  // namespace

const unsigned char* WidthTable::whole_text(std::uint32_t index) const {
    const auto* entries = reinterpret_cast<const Entry*>(entries_.data());
    return arena_.data() + entries[index].offset;
}

bool WidthTable::matches(std::uint32_t slot, std::uint32_t tag, std::uint32_t font,
                         std::string_view text) const {
    if ((slot >> index_bits) != tag) return false;
    const auto* entries = reinterpret_cast<const Entry*>(entries_.data());
    const Entry& e = entries[(slot & index_mask) - 1];
    if (e.font != font || e.length != text.size()) return false;
    if (text.empty()) return true;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if ((e.offset & delta_flag) == 0)
        return std::memcmp(arena_.data() + e.offset, t, text.size()) == 0;

    const unsigned char* record = arena_.data() + (e.offset & ~delta_flag);
    const unsigned char* base = whole_text(load32(record));
    const std::size_t runs = load16(record + 4);
    const unsigned char* r = record + delta_header;
    std::size_t at = 0;  // compared up to here
    for (std::size_t k = 0; k < runs; ++k) {
        const std::size_t position = load16(r), length = load16(r + 2);
        if (std::memcmp(base + at, t + at, position - at) != 0 ||
            std::memcmp(r + run_header, t + position, length) != 0) {
            return false;
        }
        at = position + length;
        r += run_header + length;
    }
    return std::memcmp(base + at, t + at, text.size() - at) == 0;
}

bool WidthTable::find(std::uint32_t font, std::string_view text, int& width) const {
    if (count_ == 0) return false;
    const std::uint64_t h = hash(font, text);
    const auto tag = static_cast<std::uint32_t>(h >> (64 - (32 - index_bits)));
    const auto* slots = reinterpret_cast<const std::uint32_t*>(slots_.data());
    for (std::size_t i = h & (slot_count - 1);; i = (i + 1) & (slot_count - 1)) {
        const std::uint32_t slot = slots[i];
        if (slot == 0) return false;
        if (matches(slot, tag, font, text)) {
            const auto* entries = reinterpret_cast<const Entry*>(entries_.data());
            width = entries[(slot & index_mask) - 1].width;
            return true;
        }
    }
}

bool WidthTable::insert(std::uint32_t font, std::string_view text, int width) {
    if (count_ >= capacity) return false;
    if (!slots_.reserve(slot_count * sizeof(std::uint32_t)) ||
        !entries_.reserve(capacity * sizeof(Entry))) {
        return false;
    }
    auto* entries = reinterpret_cast<Entry*>(entries_.data());
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::uint32_t offset = store_text(font, text);
    if (offset == UINT32_MAX) return false;
    entries[count_] = Entry{font, offset, length, width};
    ++count_;

    const std::uint64_t h = hash(font, text);
    const auto tag = static_cast<std::uint32_t>(h >> (64 - (32 - index_bits)));
    auto* slots = reinterpret_cast<std::uint32_t*>(slots_.data());
    std::size_t i = h & (slot_count - 1);
    while (slots[i] != 0) i = (i + 1) & (slot_count - 1);
    slots[i] = tag << index_bits | static_cast<std::uint32_t>(count_);
    return true;
}

std::uint32_t WidthTable::store_text(std::uint32_t font, std::string_view text) {
    // The last whole text of this length (if the slot still holds one):
    // the base when the differences from it are few.
    std::uint32_t& recent = recent_whole_[text.size() % recent_whole_.size()];
    if (text.size() >= delta_min_length && text.size() <= delta_max_length && recent != 0) {
        const auto* entries = reinterpret_cast<const Entry*>(entries_.data());
        const std::uint32_t base_index = recent - 1;
        const Entry& base = entries[base_index];
        if (base.font == font && base.length == text.size()) {
            const unsigned char* base_text = whole_text(base_index);
            std::size_t runs = 0;
            const std::size_t bytes =
                for_each_run(base_text, text, [&](std::size_t, std::size_t) { ++runs; });
            if (delta_header + bytes <= text.size() / 2 &&
                arena_used_ + delta_header + bytes < delta_flag &&
                arena_.reserve(arena_used_ + delta_header + bytes)) {
                base_text = whole_text(base_index);  // the arena may have moved
                unsigned char* record = arena_.data() + arena_used_;
                std::memcpy(record, &base_index, sizeof base_index);
                store16(record + 4, runs);
                unsigned char* r = record + delta_header;
                for_each_run(base_text, text, [&](std::size_t position, std::size_t length) {
                    store16(r, position);
                    store16(r + 2, length);
                    std::memcpy(r + run_header, text.data() + position, length);
                    r += run_header + length;
                });
                const auto offset = static_cast<std::uint32_t>(arena_used_) | delta_flag;
                arena_used_ += delta_header + bytes;
                return offset;
            }
        }
    }
    if (text.size() >= delta_flag - arena_used_ || !arena_.reserve(arena_used_ + text.size()))
        return UINT32_MAX;
    if (!text.empty()) std::memcpy(arena_.data() + arena_used_, text.data(), text.size());
    const auto offset = static_cast<std::uint32_t>(arena_used_);
    arena_used_ += text.size();
    recent = static_cast<std::uint32_t>(count_) + 1;  // the entry about to be added
    return offset;
}

void WidthTable::clear() {
    slots_.reset();
    entries_.reset();
    arena_.reset();
    count_ = 0;
    arena_used_ = 0;
    recent_whole_.fill(0);
}
