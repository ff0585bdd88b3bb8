// SPDX-License-Identifier: MIT
// The slab table reader: line rules, the two mended faults, growth, and
// agreement with the classic fgets + sscanf reader on well-formed input.
#include "app/slabinfo.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string data_dir = std::string(RAVELMON_TEST_DATA) + "/slabinfo/";

// A file with the given bytes, removed again when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        path_ = testing::TempDir() + "slabinfo_XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
            return;
        }
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

struct Expected {
    std::string name;
    std::uint32_t active, num, size;
};

// Reads `path` and hands the entries back as a vector (and the raw count).
std::vector<SlabEntry> read_all(const char* path, int& count) {
    SlabEntry* table = reinterpret_cast<SlabEntry*>(0x1);  // must be overwritten
    count = read_slabinfo(&table, path);
    std::vector<SlabEntry> entries;
    if (count > 0) entries.assign(table, table + count);
    if (count == 0) {
        EXPECT_EQ(table, nullptr);
    }
    if (count >= 0) free_slab_table(table);
    return entries;
}

std::vector<SlabEntry> read_text(const std::string& text, int& count) {
    TempFile file(text);
    return read_all(file.path(), count);
}

void expect_entries(const std::vector<SlabEntry>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_STREQ(got[i].name, want[i].name.c_str());
        EXPECT_EQ(got[i].active_objs, want[i].active);
        EXPECT_EQ(got[i].num_objs, want[i].num);
        EXPECT_EQ(got[i].objsize, want[i].size);
        EXPECT_EQ(got[i].bytes, std::uint64_t{want[i].num} * want[i].size);
        // The record was zeroed first: nothing but NULs after the name.
        for (std::size_t c = std::strlen(got[i].name); c < sizeof got[i].name; ++c) {
            ASSERT_EQ(got[i].name[c], '\0') << "at " << c;
        }
    }
}

// The classic reader the scanner must agree with on well-formed lines.
std::vector<SlabEntry> classic_read(const char* path) {
    std::vector<SlabEntry> entries;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return entries;
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '#' || std::strncmp(line, "slabinfo", 8) == 0) continue;
        SlabEntry entry{};
        unsigned long active = 0, num = 0, size = 0;
        if (std::sscanf(line, "%63s %lu %lu %lu", entry.name, &active, &num, &size) != 4) continue;
        entry.active_objs = static_cast<std::uint32_t>(active);
        entry.num_objs = static_cast<std::uint32_t>(num);
        entry.objsize = static_cast<std::uint32_t>(size);
        entry.bytes = std::uint64_t{entry.num_objs} * entry.objsize;
        entries.push_back(entry);
    }
    std::fclose(file);
    return entries;
}

void expect_same(const std::vector<SlabEntry>& got, const std::vector<SlabEntry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(SlabEntry)), 0)
            << "entry " << i << ": " << got[i].name << " vs " << want[i].name;
    }
}

std::string kernel_line(const std::string& name, unsigned active, unsigned num, unsigned size) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-17s %6u %6u %6u %4u %4u : tunables %4u %4u %4u : slabdata %6u %6u %6u\n",
                  name.c_str(), active, num, size, 32u, 1u, 0u, 0u, 0u, num / 32, num / 32, 0u);
    return line;
}

// Well-formed but varied input: blanks of every kind, '+' signs, extra
// fields, junk lines, header and version lines, stray NULs, and lines long
// enough to be cut into pieces. No name is longer than 63 characters, no
// number exceeds 32 bits and none is negative: there the two readers differ
// on purpose.
std::string varied_corpus(unsigned seed, int lines) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char blanks[] = {' ', ' ', ' ', '\t', '\r', '\v', '\f'};
    // Now and then as long as the kernel's column padding, or longer.
    auto blank_run = [&] {
        std::string run(1 + (pick(4) == 0 ? pick(20) : pick(3)), ' ');
        for (char& c : run) c = blanks[pick(sizeof blanks)];
        return run;
    };
    // Now and then with a control character or a byte above 127, which
    // are no blanks: they belong to the name.
    auto word = [&] {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
        static const char rest[] = "abcdefghijklmnopqrstuvwxyz0123456789_-.:()";
        static const char odd[] = {'\x01', '\x08', '\x0e', '\x1f', '\x7f', '\x80', '\xff'};
        std::string w(1, letters[pick(26)]);
        for (int n = pick(40); n > 0; --n)
            w += pick(16) == 0 ? odd[pick(sizeof odd)] : rest[pick(sizeof rest - 1)];
        return w;
    };
    auto number = [&] {
        std::string n = pick(8) == 0 ? "+" : "";
        return n + std::to_string(rng() % (pick(4) == 0 ? 1000000000u : 5000u));
    };
    std::string out;
    for (int i = 0; i < lines; ++i) {
        std::string line;
        switch (pick(12)) {
            case 0: line = "# name <active_objs> <num_objs> <objsize>"; break;
            case 1: line = "slabinfo - version: 2.1"; break;
            case 2: line = word() + blank_run() + word(); break;             // name, no numbers
            case 3: line = word() + " " + number() + " " + number(); break;  // three fields
            case 4: line = word() + " 12" + std::string(1, '\0') + " 3 4"; break;
            default:
                if (pick(2)) line = blank_run();
                line += word();
                for (int f = 3 + pick(9); f > 0; --f)
                    line += blank_run() + (pick(6) ? number() : word());
        }
        if (pick(15) == 0) line += std::string(400 + pick(1200), ' ') + word() + " 1 2 3 4";
        out += line + "\n";
    }
    return out;
}

TEST(SlabReader, HeaderOnlyAndEmptyFilesGiveNoEntriesAndNullArray) {
    int count = -2;
    EXPECT_TRUE(read_all((data_dir + "header_only.txt").c_str(), count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(read_text("", count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(read_text("\n\n#x 1 2 3\nnothing here\n", count).empty());
    EXPECT_EQ(count, 0);
}

// errno tells why, for the message that says so.
TEST(SlabReader, UnreadablePathFailsAndLeavesPointerAlone) {
    const std::pair<const char*, int> cases[] = {{"/nonexistent/slabinfo", ENOENT}, {"/", EISDIR}};
    for (const auto& [path, error] : cases) {  // missing; a read error
        SCOPED_TRACE(path);
        SlabEntry sentinel{};
        SlabEntry* table = &sentinel;
        errno = 0;
        EXPECT_EQ(read_slabinfo(&table, path), -1);
        EXPECT_EQ(errno, error);
        EXPECT_EQ(table, &sentinel);
    }
}

TEST(SlabReader, MixedFixtureKeepsOnlyMatchingLines) {
    int count = 0;
    const auto got = read_all((data_dir + "mixed.txt").c_str(), count);
    // Skipped: version, header, "slabinfo_cache", the three-field line, the
    // blank line, and " # not_a_header" (its name is "#", then no number).
    expect_entries(got,
                   {
                       {"ext4_groupinfo_4k", 2070, 2070, 176},
                       {"btrfs_delayed_node", 0, 0, 312},  // num_objs 0: bytes 0, still an entry
                       {"kmalloc-8k", 64, 64, 8192},
                       {"four_only", 5, 6, 7},
                       {"tabbed", 11, 12, 13},
                       {"dentry", 190785, 193389, 192},
                   });
    EXPECT_EQ(count, 6);
}

TEST(SlabReader, LongNamesKeep63CharactersAndTheNumbersAfterTheWholeName) {
    const std::string name63(63, 'n');
    int count = 0;
    const auto got = read_text(name63 + " 1 2 3\n" +          // fits exactly
                                   name63 + "X 10 20 30\n" +  // 64: tail was read as a number
                                   name63 + "0123456789 7 8 9 1 1\n" +  // 73: digits in the tail
                                   std::string(200, 'q') + " 4 5 6\n" + name63 +
                                   "Z only words\n",  // long and not matching
                               count);
    expect_entries(got, {
                            {name63, 1, 2, 3},
                            {name63, 10, 20, 30},
                            {name63, 7, 8, 9},
                            {std::string(63, 'q'), 4, 5, 6},
                        });
}

TEST(SlabReader, NumbersSaturateAtThirtyTwoBitsAndSignsFollowTheRule) {
    int count = 0;
    const auto got = read_text(
        "edge 4294967295 4294967296 99999999999999999999999999 1 1\n"
        "plus +1 +2 +3\n"
        "negative 1 -2 3\n"  // a negative count matches nothing
        "bare_sign 1 + 3\n"
        "hex 0x10 1 1\n",
        count);
    expect_entries(got, {{"edge", 4294967295u, 4294967295u, 4294967295u}, {"plus", 1, 2, 3}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, 0xFFFFFFFE00000001ull);
}

TEST(SlabReader, LinesLongerThan511CharactersArriveAsPieces) {
    const std::string pad511 = "a" + std::string(510, ' ');
    const std::string exact = "x 1 2 3" + std::string(511 - 7, ' ');  // 511 chars + newline
    int count = 0;
    const auto got =
        read_text(pad511 + "split 5 6 7\n" +           // second piece is a line of its own
                      pad511 + "slabinfo_y 1 1 1\n" +  // ... and obeys the skip rules
                      pad511 + "# 1 1 1\n" +           //
                      exact + "\n" +                   // lone newline piece
                      pad511 + pad511 + "third 8 9 10 11\n" + "tail 4 4 4",  // no final newline
                  count);
    expect_entries(got,
                   {{"split", 5, 6, 7}, {"x", 1, 2, 3}, {"third", 8, 9, 10}, {"tail", 4, 4, 4}});
}

class SlabReaderGrowth : public testing::TestWithParam<int> {};

TEST_P(SlabReaderGrowth, EveryEntrySurvivesReallocation) {
    const int lines = GetParam();
    std::string text = "slabinfo - version: 2.1\n# name <active_objs> <num_objs> <objsize>\n";
    for (int i = 0; i < lines; ++i) {
        text += kernel_line("cache_" + std::to_string(i), i, i + 1, 8 + i);
    }
    TempFile file(text);
    SlabEntry* table = nullptr;
    ASSERT_EQ(read_slabinfo(&table, file.path()), lines);
    for (int i = 0; i < lines; ++i) {
        ASSERT_STREQ(table[i].name, ("cache_" + std::to_string(i)).c_str());
        ASSERT_EQ(table[i].active_objs, static_cast<unsigned>(i));
        ASSERT_EQ(table[i].num_objs, static_cast<unsigned>(i + 1));
        ASSERT_EQ(table[i].bytes, std::uint64_t(i + 1) * (8 + i));
    }
    // Capacity 128, then doubled: the block holds the next power-of-two
    // multiple of 128 entries, give or take the allocator's rounding.
    std::size_t capacity = 128;
    while (capacity < static_cast<std::size_t>(lines)) capacity *= 2;
    const std::size_t usable = malloc_usable_size(table);
    EXPECT_GE(usable, capacity * sizeof(SlabEntry));
    EXPECT_LT(usable, capacity * sizeof(SlabEntry) + 4096);
    free_slab_table(table);
}

// 128 fills the first block exactly; 129 and 257 grow it; 2000 lines span
// many read buffers.
INSTANTIATE_TEST_SUITE_P(Counts, SlabReaderGrowth, testing::Values(1, 128, 129, 256, 257, 2000));

TEST(SlabReader, AgreesWithClassicReaderOnVariedInput) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempFile file(varied_corpus(seed, 400));
        int count = 0;
        const auto got = read_all(file.path(), count);
        EXPECT_GT(count, 100);  // the corpus must mostly match, or it proves little
        expect_same(got, classic_read(file.path()));
    }
}

TEST(SlabReader, AgreesWithClassicReaderOnTheLiveKernelFile) {
    // A copy, so both readers see the same numbers.
    FILE* live = std::fopen("/proc/slabinfo", "r");
    if (live == nullptr)
        GTEST_SKIP() << "the kernel's /proc/slabinfo is not readable by this user (root only, "
                        "unless a group is given read access)";
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, live)) > 0;) text.append(chunk, n);
    std::fclose(live);
    TempFile file(text);
    int count = 0;
    const auto got = read_all(file.path(), count);
    EXPECT_GT(count, 0);
    expect_same(got, classic_read(file.path()));
}

TEST(SlabReader, ShortReadsSplittingLinesAnywhereChangeNothing) {
    // procfs hands the file out in pieces; a pipe fed in odd chunk sizes
    // puts the cuts inside names, numbers and long lines.
    const std::string text = varied_corpus(99, 600);
    TempFile reference(text);
    const std::string fifo = testing::TempDir() + "slabinfo_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::mt19937 rng(7);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 700, text.size() - at);
            if (write(fd, text.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
        }
        close(fd);
    });
    int count = 0;
    const auto got = read_all(fifo.c_str(), count);
    writer.join();
    unlink(fifo.c_str());
    expect_same(got, classic_read(reference.path()));
}

// A read begun ahead on its thread and finished later answers as
// read_slabinfo does: the same entries (a file larger than the part read
// ahead has its rest read from the descriptor, with a piece cut across
// the two), the same failure with the same errno, the pointer left alone.
TEST(SlabReadAhead, FinishesAsAPlainReadWould) {
    // Every line matches, so a line lost or mangled where the part read
    // ahead (64 KiB) ends changes the table.
    std::string large_text = "slabinfo - version: 2.1\n";
    for (int i = 0; large_text.size() < 3 * 65536; ++i)
        large_text += kernel_line("cache_" + std::to_string(i), 7 * i, 9 * i, 64 + i);
    ASSERT_NE(large_text[65535], '\n');
    TempFile small(varied_corpus(3, 300)), large(large_text), empty("");
    const char* const paths[] = {small.path(), large.path(), empty.path(), "/nonexistent/slabinfo",
                                 "/"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SlabEntry sentinel{};
        SlabEntry* plain = &sentinel;
        errno = 0;
        const int plain_count = read_slabinfo(&plain, path);
        const int plain_error = errno;
        SlabEntry* ahead = &sentinel;
        ASSERT_TRUE(start_slabinfo_read_ahead(path));
        errno = 0;
        const int ahead_count = finish_slabinfo_read_ahead(&ahead);
        ASSERT_EQ(ahead_count, plain_count);
        if (plain_count < 0) {
            EXPECT_EQ(errno, plain_error);
            EXPECT_EQ(ahead, &sentinel);
            continue;
        }
        expect_same(std::vector<SlabEntry>(ahead, ahead + ahead_count),
                    std::vector<SlabEntry>(plain, plain + plain_count));
        free_slab_table(ahead);
        free_slab_table(plain);
    }
}

TEST(SlabMock, SixCachesInListOrderThenRankedByBytes) {
    SlabEntry* table = nullptr;
    int count = 0;
    make_mock_slab_table(&table, &count);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(count, 6);
    expect_entries(std::vector<SlabEntry>(table, table + count),
                   {
                       {"dentry", 120000, 120000, 192},
                       {"inode_cache", 80000, 80000, 1024},
                       {"radix_tree_node", 50000, 50000, 576},
                       {"buffer_head", 30000, 30000, 104},
                       {"kmalloc-512", 20000, 20000, 512},
                       {"ext4_inode_cache", 15000, 15000, 1184},
                   });
    std::uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += table[i].bytes;
    EXPECT_EQ(sum, 164880000u);

    std::qsort(table, count, sizeof(SlabEntry), compare_slab_bytes);
    const char* ranked[] = {"inode_cache",      "radix_tree_node", "dentry",
                            "ext4_inode_cache", "kmalloc-512",     "buffer_head"};
    for (int i = 0; i < count; ++i) EXPECT_STREQ(table[i].name, ranked[i]);
    free_slab_table(table);
}

TEST(SlabMock, CompareIsUnsignedAndThreeWay) {
    SlabEntry small{}, large{}, same{};
    small.bytes = 1;
    large.bytes = 0xFFFFFFFE00000001ull;  // above INT64_MAX: a signed compare ranks it last
    same.bytes = 1;
    EXPECT_EQ(compare_slab_bytes(&large, &small), -1);
    EXPECT_EQ(compare_slab_bytes(&small, &large), 1);
    EXPECT_EQ(compare_slab_bytes(&small, &same), 0);
}

}  // namespace
