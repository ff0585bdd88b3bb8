// SPDX-License-Identifier: MIT
// The slab table reader: /proc/slabinfo into an array of SlabEntry.
#pragma once

#include <cstdint>

struct SlabEntry {
    char name[64];
    std::uint32_t active_objs;
    std::uint32_t num_objs;
    std::uint32_t objsize;
    std::uint64_t bytes;  // num_objs * objsize: memory held by allocated objects
};

// Reads the file. Returns the entry count (0 or more; with 0 `*out` is
// null) or -1 when the file cannot be opened or read or the array cannot
// grow, in which case `*out` is left as it was and errno tells why. The
// caller frees the array with free_slab_table. Names longer than 63
// characters are cut to 63; counts above 4294967295 are stored as
// 4294967295; a line with a negative count does not match.
int read_slabinfo(SlabEntry** out, const char* path = "/proc/slabinfo");

// The same read begun on a short-lived thread of its own and finished by
// finish_slabinfo_read_ahead, which waits for it: the kernel spends
// milliseconds producing the file, which start-up spends on the display
// meanwhile. The thread opens the file and reads its first bytes into a
// buffer allocated here, and touches nothing else; the scan, and the rest
// of a file larger than that buffer, are the finishing caller's. Signals
// are never delivered to it. False when the thread cannot be started.
bool start_slabinfo_read_ahead(const char* path = "/proc/slabinfo");
// The read begun above, as read_slabinfo answers it (errno included), or
// read_slabinfo(out) itself when none is under way.
int finish_slabinfo_read_ahead(SlabEntry** out);

// Six fixed caches for the self-test and the example data.
void make_mock_slab_table(SlabEntry** out, int* count);

void free_slab_table(SlabEntry* table);

// qsort comparator: larger bytes first.
int compare_slab_bytes(const void* a, const void* b);
