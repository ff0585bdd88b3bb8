// SPDX-License-Identifier: MIT
// The table report: exact text of the worked examples, and byte identity
// of the hand-built rows with the printf formats they replace.
#include "app/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string header = "CACHE                       OBJECTS    OBJSIZE    BYTES  SHARE\n";
const std::string inode =
    "inode_cache                   80000       1024    80000K  " + std::string(40, '#') + "\n";
const std::string radix =
    "radix_tree_node               50000        576    28125K  ##############\n";
const std::string dentry =
    "dentry                       120000        192    22500K  ###########\n";
const std::string ext4 = "ext4_inode_cache              15000       1184    17343K  ########\n";
const std::string kmalloc = "kmalloc-512                   20000        512    10000K  #####\n";
const std::string buffer_head = "buffer_head                   30000        104     3046K  #\n";
const std::string mock_total = "total slab: 157.2 MiB across 6 caches\n";

std::string report(SlabEntry* table, int count, int max_rows, int min_kb) {
    testing::internal::CaptureStdout();
    print_slab_table(table, count, max_rows, min_kb);
    return testing::internal::GetCapturedStdout();
}

std::string report_mock(int max_rows, int min_kb) {
    SlabEntry* table = nullptr;
    int count = 0;
    make_mock_slab_table(&table, &count);
    std::string text = report(table, count, max_rows, min_kb);
    free_slab_table(table);
    return text;
}

SlabEntry entry(const std::string& name, std::uint32_t num, std::uint32_t size) {
    SlabEntry e{};
    std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
    e.active_objs = num;
    e.num_objs = num;
    e.objsize = size;
    e.bytes = std::uint64_t{num} * size;
    return e;
}

TEST(SlabReport, MockTableWorkedExamples) {
    struct Case {
        int max_rows, min_kb;
        std::string rows;
    };
    const Case cases[] = {
        {3, 0, inode + radix + dentry},
        {5, 0, inode + radix + dentry + ext4 + kmalloc},
        {6, 0, inode + radix + dentry + ext4 + kmalloc + buffer_head},
        {100, 0, inode + radix + dentry + ext4 + kmalloc + buffer_head},
        {1, 0, inode},
        {4, 20000, inode + radix + dentry},
        {100, 20000, inode + radix + dentry},
        {2, 20000, inode + radix},
        {100, 22500, inode + radix + dentry},  // the threshold is inclusive
        {100, 22501, inode + radix},
        {5, 80001, ""},  // larger than every cache: header and total only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("max_rows " + std::to_string(c.max_rows) + " min_kb " +
                     std::to_string(c.min_kb));
        EXPECT_EQ(report_mock(c.max_rows, c.min_kb), header + c.rows + mock_total);
    }
}

TEST(SlabReport, TableStaysSortedAfterTheCall) {
    SlabEntry* table = nullptr;
    int count = 0;
    make_mock_slab_table(&table, &count);
    report(table, count, 1, 0);
    const char* ranked[] = {"inode_cache",      "radix_tree_node", "dentry",
                            "ext4_inode_cache", "kmalloc-512",     "buffer_head"};
    for (int i = 0; i < count; ++i) EXPECT_STREQ(table[i].name, ranked[i]);
    free_slab_table(table);
}

// Caches of equal size keep the file's order, as glibc's merge-sorting
// qsort left them, and the rest are ranked as qsort ranks them: on the
// first sample, and on each after it however far the sizes moved (the
// ranking starts from the last sample's).
TEST(SlabReport, EqualSizesKeepTheFilesOrder) {
    std::vector<SlabEntry> file;
    std::mt19937 sizes(7);
    for (int i = 0; i < 300; ++i)
        file.push_back(entry("cache" + std::to_string(i), sizes() % 5, 64 << (sizes() % 3)));
    struct Step {
        const char* what;
        int changed;  // caches given a new size (-1: all, in reverse order of size)
        int count;    // caches in the file
    };
    const Step steps[] = {
        {"the first sample", 0, 300}, {"the same again", 0, 300},   {"two caches move", 2, 300},
        {"forty move", 40, 300},      {"all reversed", -1, 300},    {"a cache fewer", 3, 299},
        {"a cache more", 3, 300},     {"every cache moves", 300, 300},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        file.resize(static_cast<std::size_t>(step.count),
                    entry("late" + std::to_string(step.count), 3, 128));
        for (int k = 0; k < step.changed; ++k) {
            SlabEntry& e = file[sizes() % file.size()];
            e = entry(e.name, sizes() % 7, 64 << (sizes() % 3));
        }
        if (step.changed < 0)
            for (std::size_t i = 0; i < file.size(); ++i) file[i].bytes = i * 64;
        std::vector<SlabEntry> table = file, expected = file;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const SlabEntry& a, const SlabEntry& b) {
                             return compare_slab_bytes(&a, &b) < 0;
                         });
        report(table.data(), static_cast<int>(table.size()), 0, 0);
        for (std::size_t i = 0; i < table.size(); ++i) {
            ASSERT_STREQ(table[i].name, expected[i].name) << i;
            ASSERT_EQ(table[i].bytes, expected[i].bytes) << i;
        }
    }
}

TEST(SlabReport, LargestCacheOfZeroBytesPrintsRowsWithoutBars) {
    SlabEntry table[] = {entry("empty_a", 0, 64), entry("empty_b", 7, 0)};
    EXPECT_EQ(report(table, 2, 5, 0),
              header +
                  "empty_a                           0         64        0K  \n"
                  "empty_b                           7          0        0K  \n"
                  "total slab: 0.0 MiB across 2 caches\n");
}

TEST(SlabReport, EmptyTablePrintsHeaderAndZeroTotal) {
    EXPECT_EQ(report(nullptr, 0, 5, 0), header + "total slab: 0.0 MiB across 0 caches\n");
    EXPECT_EQ(report(nullptr, -1, 5, 0), header + "total slab: 0.0 MiB across -1 caches\n");
}

// The row as the printf formats write it, bar by repeated '#'.
std::string classic_row(const SlabEntry& e, std::uint64_t top) {
    char text[256];
    std::snprintf(text, sizeof text, "%-24s %10lu %10lu %8lluK  ", e.name,
                  static_cast<unsigned long>(e.num_objs), static_cast<unsigned long>(e.objsize),
                  static_cast<unsigned long long>(e.bytes >> 10));
    std::string row = text;
    if (top != 0) row.append(e.bytes * 40 / top, '#');
    return row + "\n";
}

TEST(SlabReport, RowsMatchThePrintfFormatsAtTheExtremes) {
    std::vector<SlabEntry> table = {
        entry(std::string(63, 'L'), 4294967295u, 4294967295u),  // the largest possible row
        entry(std::string(24, 'w'), 4294967295u, 1),            // name exactly the column width
        entry(std::string(25, 'v'), 1000000000u, 3),            // one past it: pushes the row
        entry("kmalloc-rcl-8k", 123456, 8192),
        entry("a", 1, 1024),
        entry("tiny", 1, 1),
        entry("zero", 0, 4096),
    };
    table[0].bytes = 0xFFFFFFFE00000001ull;
    std::string want = header;
    for (const SlabEntry& e : table) want += classic_row(e, table[0].bytes);
    double mib = 0.0;
    std::uint64_t sum = 0;
    for (const SlabEntry& e : table) sum += e.bytes;
    mib = static_cast<double>(sum) / 1048576.0;
    char total[128];
    std::snprintf(total, sizeof total, "total slab: %.1f MiB across %ld caches\n", mib,
                  static_cast<long>(table.size()));
    want += total;
    // The KiB figure of the first row is negative as a signed 32-bit value,
    // so a negative threshold keeps every row.
    EXPECT_EQ(report(table.data(), static_cast<int>(table.size()), 100, -2147483647 - 1), want);
}

}  // namespace
