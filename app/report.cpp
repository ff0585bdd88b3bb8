// SPDX-License-Identifier: MIT
// The ranked table report.
//
// It is printed for every sample, so each row is built in a small stack
// buffer by hand (the same text as "%-24s %10lu %10lu %8lluK  " followed by
// the bar) and written with one fwrite, instead of a printf plus up to 40
// putchar calls per row.
#include "app/report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/printf_text.h"

namespace {

constexpr int bar_width = 40;
constexpr double bytes_per_mib = 1048576.0;
constexpr std::size_t name_width = 24;

// Longest row: a name of up to 64 characters, three blank-led columns of at
// most 20 digits, "K  ", the bar and the line end.
constexpr std::size_t row_capacity = 64 + 3 * (1 + 20) + 3 + bar_width + 1;

char* put_text_left(char* p, const char* text, std::size_t length, std::size_t width) {
    std::memcpy(p, text, length);
    p += length;
    for (; length < width; ++length) *p++ = ' ';
    return p;
}

char* put_unsigned_right(char* p, std::uint64_t value, std::size_t width) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t pad = count; pad < width; ++pad) *p++ = ' ';
    while (count > 0) *p++ = digits[--count];
    return p;
}

void print_row(const SlabEntry& entry, std::uint64_t top) {
    char row[row_capacity];
    char* p = row;
    p = put_text_left(p, entry.name, strnlen(entry.name, sizeof entry.name), name_width);
    *p++ = ' ';
    p = put_unsigned_right(p, entry.num_objs, 10);
    *p++ = ' ';
    p = put_unsigned_right(p, entry.objsize, 10);
    *p++ = ' ';
    p = put_unsigned_right(p, entry.bytes >> 10, 8);
    std::memcpy(p, "K  ", 3);
    p += 3;
    if (top != 0) {
        std::uint64_t bar = entry.bytes * bar_width / top;
        // The table is sorted, so bytes <= top and the bar fits; the clamp
        // only guards the buffer.
        if (bar > bar_width) bar = bar_width;
        std::memset(p, '#', bar);
        p += bar;
    }
    *p++ = '\n';
    std::fwrite(row, 1, static_cast<std::size_t>(p - row), stdout);
}

struct RankKey {
    std::uint64_t bytes;
    int index;
};

// A total order (bytes, then the file's order), so any sort of the keys
// ranks them the same.
bool ranks_before(const RankKey& a, const RankKey& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.index < b.index;
}

// Insertion sort from an order that is nearly right: a few steps per key
// that moved. Gives up (false) past a budget of moves, leaving the keys
// permuted but whole.
bool settle_nearly_ranked(std::vector<RankKey>& keys) {
    std::size_t budget = 4 * keys.size() + 64;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const RankKey key = keys[i];
        std::size_t j = i;
        for (; j > 0 && ranks_before(key, keys[j - 1]); --j) {
            if (budget-- == 0) {
                keys[j] = key;
                return false;
            }
            keys[j] = keys[j - 1];
        }
        keys[j] = key;
    }
    return true;
}

// Moves each entry to its rank in place, cycle by cycle, with one entry
// held aside: the table is read and written once, with no second copy of
// it. `from[i]` is the index whose entry goes to i; it is used up.
void permute_in_place(SlabEntry* table, std::vector<int>& from) {
    const auto n = static_cast<int>(from.size());
    for (int start = 0; start < n; ++start) {
        if (from[static_cast<std::size_t>(start)] == start) continue;
        const SlabEntry held = table[start];
        int to = start;
        for (;;) {
            const int next = from[static_cast<std::size_t>(to)];
            from[static_cast<std::size_t>(to)] = to;  // placed
            if (next == start) {
                table[to] = held;
                break;
            }
            table[to] = table[next];
            to = next;
        }
    }
}

// Largest first, as qsort with compare_slab_bytes ranks them; caches of
// equal size keep the file's order (what a stable sort leaves, and what
// glibc's merge-sorting qsort did), whatever the C library. The keys are
// sorted rather than the 88-byte entries, in buffers that grow to the
// file's size once and are reused every sample. Between samples few
// caches change rank, so the keys start in the last sample's ranking and
// are settled by insertion; a file of another length starts afresh.
void sort_by_bytes(SlabEntry* table, int count) {
    static std::vector<RankKey> keys;
    static std::vector<int> from;
    const auto n = static_cast<std::size_t>(count);
    if (keys.size() != n) {
        keys.resize(n);
        for (int i = 0; i < count; ++i) keys[static_cast<std::size_t>(i)].index = i;
    }
    for (RankKey& key : keys) key.bytes = table[key.index].bytes;
    if (!settle_nearly_ranked(keys)) std::sort(keys.begin(), keys.end(), ranks_before);
    from.resize(n);
    for (std::size_t i = 0; i < n; ++i) from[i] = keys[i].index;
    permute_in_place(table, from);
}

}  // namespace

void print_slab_table(SlabEntry* table, int count, int max_rows, int min_kb) {
    std::uint64_t top = 0;
    std::uint64_t sum = 0;
    if (count > 0) {
        sort_by_bytes(table, count);
        top = table[0].bytes;
        for (int i = 0; i < count; ++i) sum += table[i].bytes;
    }

    // "%-24s %10s %10s %8s  %s\n" of the column names.
    std::fputs("CACHE                       OBJECTS    OBJSIZE    BYTES  SHARE\n", stdout);
    int shown = 0;
    for (int i = 0; i < count && shown < max_rows; ++i) {
        if (!shown_in_report(table[i], min_kb)) continue;
        print_row(table[i], top);
        ++shown;
    }

    const double mib = count > 0 ? static_cast<double>(sum) / bytes_per_mib : 0.0;
    // "total slab: %.1f MiB across %ld caches\n"
    const std::string total = joined_text("total slab: ", Fixed1{mib}, " MiB across ",
                                          static_cast<long long>(count), " caches\n");
    std::fwrite(total.data(), 1, total.size(), stdout);
    std::fflush(stdout);
}

void rank_slab_table(SlabEntry* table, int count) {
    if (count > 0) sort_by_bytes(table, count);
}

bool shown_in_report(const SlabEntry& entry, int min_kb) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.bytes >> 10)) >= min_kb;
}
