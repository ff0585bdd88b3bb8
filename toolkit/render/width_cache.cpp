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
    void* grown = data_ == nullptr
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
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

bool WidthTable::matches(std::uint32_t slot, std::uint32_t tag, std::uint32_t font,
                         std::string_view text) const {
    if ((slot >> index_bits) != tag) return false;
    const auto* entries = reinterpret_cast<const Entry*>(entries_.data());
    const Entry& e = entries[(slot & index_mask) - 1];
    return e.font == font && e.length == text.size() &&
           (text.empty() || std::memcmp(arena_.data() + e.offset, text.data(), text.size()) == 0);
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
    if (count_ >= capacity || text.size() > UINT32_MAX - arena_used_) return false;
    if (!slots_.reserve(slot_count * sizeof(std::uint32_t)) ||
        !entries_.reserve(capacity * sizeof(Entry)) || !arena_.reserve(arena_used_ + text.size())) {
        return false;
    }
    if (!text.empty()) std::memcpy(arena_.data() + arena_used_, text.data(), text.size());
    auto* entries = reinterpret_cast<Entry*>(entries_.data());
    entries[count_] = Entry{font, static_cast<std::uint32_t>(arena_used_),
                            static_cast<std::uint32_t>(text.size()), width};
    arena_used_ += text.size();
    ++count_;

    const std::uint64_t h = hash(font, text);
    const auto tag = static_cast<std::uint32_t>(h >> (64 - (32 - index_bits)));
    auto* slots = reinterpret_cast<std::uint32_t*>(slots_.data());
    std::size_t i = h & (slot_count - 1);
    while (slots[i] != 0) i = (i + 1) & (slot_count - 1);
    slots[i] = tag << index_bits | static_cast<std::uint32_t>(count_);
    return true;
}

void WidthTable::clear() {
    slots_.reset();
    entries_.reset();
    arena_.reset();
    count_ = 0;
    arena_used_ = 0;
}
