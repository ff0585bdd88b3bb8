// SPDX-License-Identifier: MIT
// The slab table reader.
//
// /proc/slabinfo is read every two seconds for as long as the monitor runs,
// so the reader is written to cost little more than the kernel's own work of
// producing the file: one open, a few read() calls into a stack buffer, and a
// hand-written scanner in place of stdio line reading and sscanf. The
// scanner keeps the line rules of the classic fgets(512) + sscanf("%63s %lu
// %lu %lu") reader for every line the kernel writes:
//
//   - a line is cut into pieces of at most 511 characters, and each piece is
//     a line of its own (what a 512-byte fgets buffer does);
//   - a piece starting with '#' (column header) or with "slabinfo" (version
//     line, or a cache of that prefix) is skipped;
//   - the name is the first run of non-blank characters after any leading
//     blanks; then three unsigned decimal numbers, each after optional
//     blanks, with an optional '+'; anything after the third is ignored;
//   - a NUL byte ends the piece for scanning, as it ends a C string.
//
// Where the classic reader goes wrong, this one does not:
//   - a name longer than 63 characters keeps its first 63 characters and the
//     numbers are read after the whole name (the classic reader took the
//     name's 64th character onwards as the first number);
//   - a number above 4294967295 saturates to 4294967295 instead of wrapping
//     to its low 32 bits, so an absurd counter shows as huge, not as small;
//   - a number with a '-' sign makes the line not match (scanf would store
//     the negation modulo 2^64, a meaningless huge count);
//   - a read error part-way through the file is a failure (-1), not a
//     silently short table.
#include "app/slabinfo.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Lines are taken in pieces of at most this many characters: the text
// capacity of a 512-byte line buffer.
constexpr std::size_t piece_limit = 511;
// procfs hands the file out a page or so per read(); a few pages of stack
// keep the number of calls at the kernel's minimum.
constexpr std::size_t read_buffer_size = 16384;
constexpr int first_capacity = 128;
constexpr std::uint64_t max_u32 = 4294967295u;
constexpr std::size_t max_name = sizeof(SlabEntry::name) - 1;

struct GrowingTable {
    SlabEntry* data = nullptr;
    int count = 0;
    int capacity = 0;
};

// The C locale's isspace, without the locale lookup.
bool is_blank(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }
unsigned digit_of(char c) { return static_cast<unsigned char>(c - '0'); }  // > 9: not a digit

// Eight bytes at p, the first in the lowest byte.
std::uint64_t eight_at(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

constexpr std::uint64_t every_byte(unsigned char b) { return 0x0101010101010101ull * b; }

// The kernel pads its columns with runs of spaces: these are passed eight
// at a time, and whatever ends a run (another blank, or not) byte by byte.
const char* skip_blanks(const char* p, const char* end) {
    while (end - p >= 8) {
        const std::uint64_t other = eight_at(p) ^ every_byte(' ');  // 0 where a space
        if (other != 0) {
            p += std::countr_zero(other) / 8;
            break;
        }
        p += 8;
    }
    while (p < end && is_blank(*p)) ++p;
    return p;
}

// Where a name that starts at p ends: at a blank, a NUL or `end`. Eight
// bytes none of which is below '!' (where the blanks and NUL lie) are all
// of the name; a word that has one is taken byte by byte.
const char* name_end(const char* p, const char* end) {
    while (end - p >= 8) {
        const std::uint64_t word = eight_at(p);
        if (((word - every_byte('!')) & ~word & every_byte(0x80)) != 0) break;
        p += 8;
    }
    while (p < end && *p != '\0' && !is_blank(*p)) ++p;
    return p;
}

// One "%lu" column: optional blanks, optional '+', at least one digit.
// Values above 2^32 - 1 saturate (see the file comment); a '-' fails.
// Returns where the number ends, or null. Every line of the file passes
// here three times a sample, so the loops keep to registers.
const char* scan_number(const char* p, const char* end, std::uint32_t& out) {
    p = skip_blanks(p, end);
    if (p < end && *p == '+') ++p;
    if (p == end || digit_of(*p) > 9) return nullptr;
    std::uint64_t value = 0;
    for (unsigned d; p < end && (d = digit_of(*p)) <= 9; ++p) {
        // Once past the 32-bit range the value only has to stay there.
        if (value <= max_u32) value = value * 10 + d;
    }
    out = static_cast<std::uint32_t>(value > max_u32 ? max_u32 : value);
    return p;
}

// Scans one piece into `entry`, which the caller has zeroed. The piece's
// end is its first NUL or `end`, whichever comes first.
bool scan_piece(const char* p, const char* end, SlabEntry& entry) {
    p = skip_blanks(p, end);
    const char* name = p;
    p = name_end(p, end);
    const std::size_t length = static_cast<std::size_t>(p - name);
    if (length == 0) return false;
    std::memcpy(entry.name, name, length < max_name ? length : max_name);
    // A NUL is neither blank nor digit, so scan_number stops at it.
    p = scan_number(p, end, entry.active_objs);
    if (p != nullptr) p = scan_number(p, end, entry.num_objs);
    return p != nullptr && scan_number(p, end, entry.objsize) != nullptr;
}

bool is_skipped(const char* piece, std::size_t length) {
    return piece[0] == '#' || (length >= 8 && std::memcmp(piece, "slabinfo", 8) == 0);
}

// Grows like the classic reader: 128 for the first entry, then twice the
// count. On failure the gathered entries are released.
bool append(GrowingTable& table, const SlabEntry& entry) {
    if (table.count == table.capacity) {
        if (table.count > INT_MAX / 2) return false;
        const int capacity = table.count == 0 ? first_capacity : table.count * 2;
        void* grown =
            std::realloc(table.data, static_cast<std::size_t>(capacity) * sizeof(SlabEntry));
        if (grown == nullptr) return false;
        table.data = static_cast<SlabEntry*>(grown);
        table.capacity = capacity;
    }
    table.data[table.count++] = entry;
    return true;
}

// Length of the next piece at `p`, or 0 when more input is needed first.
std::size_t next_piece(const char* p, std::size_t available, bool at_eof) {
    const std::size_t window = available < piece_limit ? available : piece_limit;
    if (const void* newline = std::memchr(p, '\n', window)) {
        return static_cast<std::size_t>(static_cast<const char*>(newline) - p) + 1;
    }
    if (available >= piece_limit) return piece_limit;
    return at_eof ? available : 0;
}

// Scans every whole piece in buf[0, filled). Sets `used` to the bytes
// consumed; the rest (shorter than a piece) waits for more input.
bool scan_buffer(const char* buf, std::size_t filled, bool at_eof, std::size_t& used,
                 GrowingTable& table) {
    used = 0;
    while (used < filled) {
        const char* piece = buf + used;
        const std::size_t length = next_piece(piece, filled - used, at_eof);
        if (length == 0) break;
        used += length;
        if (is_skipped(piece, length)) continue;
        SlabEntry entry{};
        if (scan_piece(piece, piece + length, entry)) {
            entry.bytes = static_cast<std::uint64_t>(entry.num_objs) * entry.objsize;
            if (!append(table, entry)) return false;
        }
    }
    return true;
}

// The bytes read ahead come first (all of the file when `ahead_eof`),
// then the rest from `fd`.
bool read_table(int fd, GrowingTable& table, const char* ahead = nullptr,
                std::size_t ahead_size = 0, bool ahead_eof = false) {
    char buf[read_buffer_size];
    std::size_t filled = 0;
    if (ahead_size > 0 || ahead_eof) {
        std::size_t used = 0;
        if (!scan_buffer(ahead, ahead_size, ahead_eof, used, table)) return false;
        if (ahead_eof) return true;
        filled = ahead_size - used;  // shorter than one piece
        std::memcpy(buf, ahead + used, filled);
    }
    for (;;) {
        const ssize_t got = ::read(fd, buf + filled, sizeof buf - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const bool at_eof = got == 0;
        filled += static_cast<std::size_t>(got);
        std::size_t used = 0;
        if (!scan_buffer(buf, filled, at_eof, used, table)) return false;
        if (at_eof) return true;
        // What is left is shorter than one piece, so the buffer never fills.
        std::memmove(buf, buf + used, filled - used);
        filled -= used;
    }
}

struct MockCache {
    const char* name;
    std::uint32_t objects;
    std::uint32_t objsize;
};

constexpr MockCache mock_caches[] = {
    {"dentry", 120000, 192},     {"inode_cache", 80000, 1024}, {"radix_tree_node", 50000, 576},
    {"buffer_head", 30000, 104}, {"kmalloc-512", 20000, 512},  {"ext4_inode_cache", 15000, 1184},
};
constexpr int mock_count = static_cast<int>(sizeof mock_caches / sizeof mock_caches[0]);

}  // namespace

namespace {

// Scans the file open on `fd` (after the bytes read ahead, if any) and
// closes it; read_slabinfo's answer.
int finish_read(int fd, SlabEntry** out, const char* ahead = nullptr, std::size_t ahead_size = 0,
                bool ahead_eof = false) {
    GrowingTable table;
    errno = 0;
    const bool ok = read_table(fd, table, ahead, ahead_size, ahead_eof);
    const int error = errno != 0 ? errno : ENOMEM;  // a table that could not grow
    ::close(fd);
    if (!ok) {
        std::free(table.data);
        errno = error;
        return -1;
    }
    *out = table.data;  // null when nothing matched: nothing was allocated
    return table.count;
}

// The read under way on its thread, which writes what it read and then
// waits for `released`: a process that ends before the read is finished
// (a log that cannot be opened, a lost display) ends with the thread still
// there rather than finished and never joined. The caller reads what the
// thread wrote once it has joined it.
struct ReadAhead {
    const char* path = nullptr;
    char* bytes = nullptr;  // ahead_capacity of them
    std::size_t filled = 0;
    int fd = -1;
    bool at_eof = false;
    int error = 0;  // of the open or of a read; 0: none
    pthread_t thread{};
    void* stack = nullptr;
    std::atomic<bool> released{false};
    bool under_way = false;  // the caller's side only
};

// Room for a file of about 600 caches; a larger one is finished from the
// descriptor where this ends.
constexpr std::size_t ahead_capacity = 65536;
// The thread's own stack, with room for its thread-local storage (86 KiB,
// which glibc zeroes): a stack glibc made would be kept for later
// threads, with those pages, for good.
constexpr std::size_t ahead_stack_size = 1 << 20;

// Mapped for the one read and unmapped after it, so that nothing of it
// stays with the process.
void* map_pages(std::size_t size, int flags = 0) {
    void* at =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

void release(ReadAhead& r) {
    if (r.bytes != nullptr) munmap(r.bytes, ahead_capacity);
    if (r.stack != nullptr) munmap(r.stack, ahead_stack_size);
    r.bytes = nullptr;
    r.stack = nullptr;
}

ReadAhead read_ahead;

void* read_ahead_main(void*) {
    ReadAhead& r = read_ahead;
    r.fd = ::open(r.path, O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) r.error = errno;
    while (r.fd >= 0 && r.filled < ahead_capacity) {
        const ssize_t got = ::read(r.fd, r.bytes + r.filled, ahead_capacity - r.filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            r.error = errno;
            break;
        }
        if (got == 0) {
            r.at_eof = true;
            break;
        }
        r.filled += static_cast<std::size_t>(got);
    }
    r.released.wait(false);
    return nullptr;
}

bool start_thread(ReadAhead& r) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstack(&attr, r.stack, ahead_stack_size) == 0;
    // Off the CPU this thread runs on: the kernel produces the file in
    // long stretches that nothing else on its CPU gets past, and a thread
    // waiting there for the X server's replies waits for them too (round
    // trips a fifth slower meanwhile).
    cpu_set_t cpus;
    const int here = sched_getcpu();
    if (ok && here >= 0 && sched_getaffinity(0, sizeof cpus, &cpus) == 0 &&
        CPU_ISSET(here, &cpus) && CPU_COUNT(&cpus) > 1) {
        CPU_CLR(here, &cpus);
        pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
    }
    // With every signal blocked, as the mask is inherited, so that signals
    // still reach the threads that act on them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    ok = ok && pthread_create(&r.thread, &attr, read_ahead_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

int read_slabinfo(SlabEntry** out, const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    return finish_read(fd, out);
}

bool start_slabinfo_read_ahead(const char* path) {
    ReadAhead& r = read_ahead;
    if (r.under_way) return true;
    r.path = path;
    r.filled = 0;
    r.fd = -1;
    r.at_eof = false;
    r.error = 0;
    r.released.store(false);
    r.bytes = static_cast<char*>(map_pages(ahead_capacity));
    r.stack = map_pages(ahead_stack_size, MAP_STACK | MAP_NORESERVE);
    if (r.bytes == nullptr || r.stack == nullptr || !start_thread(r)) {
        release(r);
        return false;
    }
    r.under_way = true;
    return true;
}

int finish_slabinfo_read_ahead(SlabEntry** out) {
    ReadAhead& r = read_ahead;
    if (!r.under_way) return read_slabinfo(out);
    r.under_way = false;
    r.released.store(true);
    r.released.notify_one();
    pthread_join(r.thread, nullptr);
    int count = -1;
    if (r.fd < 0) {
        errno = r.error;
    } else if (r.error != 0) {
        ::close(r.fd);
        errno = r.error;
    } else {
        count = finish_read(r.fd, out, r.bytes, r.filled, r.at_eof);
    }
    const int error = errno;
    release(r);
    errno = error;
    return count;
}

void make_mock_slab_table(SlabEntry** out, int* count) {
    auto* table = static_cast<SlabEntry*>(std::calloc(mock_count, sizeof(SlabEntry)));
    *out = table;
    *count = table == nullptr ? 0 : mock_count;
    if (table == nullptr) return;
    for (int i = 0; i < mock_count; ++i) {
        SlabEntry& entry = table[i];
        std::strncpy(entry.name, mock_caches[i].name, max_name);
        entry.active_objs = mock_caches[i].objects;
        entry.num_objs = mock_caches[i].objects;
        entry.objsize = mock_caches[i].objsize;
        entry.bytes = static_cast<std::uint64_t>(entry.num_objs) * entry.objsize;
    }
}

void free_slab_table(SlabEntry* table) { std::free(table); }

int compare_slab_bytes(const void* a, const void* b) {
    const std::uint64_t left = static_cast<const SlabEntry*>(a)->bytes;
    const std::uint64_t right = static_cast<const SlabEntry*>(b)->bytes;
    if (left > right) return -1;
    if (left < right) return 1;
    return 0;
}
