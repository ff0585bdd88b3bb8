// SPDX-License-Identifier: MIT
// Fuzz target for the slab table reader: any bytes as /proc/slabinfo.
//
// The input becomes the contents of a memory file that the reader opens by
// its /proc/self/fd path, so the reader's own open, read() and scanning
// code is what runs; inputs longer than the reader's 16 KiB buffer also
// drive the carry of an unfinished piece from one read to the next.
//
// Besides the sanitizers, the table is checked against a reference reader
// built from the C library: fgets into a 512-byte buffer (the same cut of
// long lines into pieces), isspace and strtoull, plus the reader's three
// documented departures from the classic sscanf reader (names cut to 63
// characters, counts saturating at 2^32 - 1, a '-' sign not matching).
// Any difference aborts, which libFuzzer keeps as a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/slabinfo.h"

namespace {

constexpr std::uint64_t max_u32 = 4294967295u;
constexpr std::size_t max_name = sizeof(SlabEntry::name) - 1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_slabinfo: %s\n", what);
    std::abort();
}

// The memory file the reader is pointed at, made once per process.
const char* input_path() {
    static char path[64];
    if (path[0] == '\0') {
        const int fd = memfd_create("slabinfo", MFD_CLOEXEC);
        if (fd < 0) fail("memfd_create failed");
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    const int fd = std::atoi(input_path() + std::strlen("/proc/self/fd/"));
    if (ftruncate(fd, 0) != 0) fail("ftruncate failed");
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        if (n <= 0) fail("pwrite failed");
        at += static_cast<std::size_t>(n);
    }
}

bool reference_number(const char*& p, std::uint32_t& out) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(p, &end, 10);
    if (end == p) return false;
    p = end;
    out = static_cast<std::uint32_t>(errno == ERANGE || value > max_u32 ? max_u32 : value);
    return true;
}

bool reference_line(const char* line, SlabEntry& entry) {
    if (line[0] == '#' || std::strncmp(line, "slabinfo", 8) == 0) return false;
    const char* p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* name = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    const std::size_t length = static_cast<std::size_t>(p - name);
    if (length == 0) return false;
    std::memcpy(entry.name, name, length < max_name ? length : max_name);
    if (!reference_number(p, entry.active_objs) || !reference_number(p, entry.num_objs) ||
        !reference_number(p, entry.objsize)) {
        return false;
    }
    entry.bytes = std::uint64_t{entry.num_objs} * entry.objsize;
    return true;
}

std::vector<SlabEntry> reference_read(const std::uint8_t* data, std::size_t size) {
    std::vector<SlabEntry> entries;
    if (size == 0) return entries;
    FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file == nullptr) fail("fmemopen failed");
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        SlabEntry entry{};
        if (reference_line(line, entry)) entries.push_back(entry);
    }
    std::fclose(file);
    return entries;
}

// Field by field: the padding after `objsize` carries no meaning. The
// whole name array counts, so the bytes after the name must be zero.
bool same_entry(const SlabEntry& a, const SlabEntry& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.active_objs == b.active_objs &&
           a.num_objs == b.num_objs && a.objsize == b.objsize && a.bytes == b.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(data, size);
    SlabEntry* table = nullptr;
    const int count = read_slabinfo(&table, input_path());
    if (count < 0) fail("a readable file was reported as unreadable");
    if (count == 0 && table != nullptr) fail("no entries but an array");

    const std::vector<SlabEntry> want = reference_read(data, size);
    if (static_cast<std::size_t>(count) != want.size()) fail("entry count differs from reference");
    for (int i = 0; i < count; ++i) {
        if (!same_entry(table[i], want[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr, "entry %d: '%.63s' vs '%.63s'\n", i, table[i].name,
                         want[static_cast<std::size_t>(i)].name);
            fail("entry differs from reference");
        }
    }
    free_slab_table(table);
    return 0;
}
