// SPDX-License-Identifier: MIT
// Cost of one sample: reading, ranking and reporting a slab table.
//
// BM_LiveBareRead and BM_LiveReadRank run side by side on the live
// /proc/slabinfo so their ratio shows what the reader adds to the kernel's
// own work of producing the file. The fixture runs use generated files in
// the kernel's format and report to /dev/null.
#include "app/report.h"
#include "app/slabinfo.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

const char* const live_path = "/proc/slabinfo";

// A slabinfo file of `lines` caches in the kernel's 2.1 layout.
std::string generated_fixture(int lines) {
    static const char* const stems[] = {"kmalloc-",          "dma-kmalloc-",  "kmalloc-rcl-",
                                        "ext4_inode_cache",  "dentry",        "radix_tree_node",
                                        "buffer_head",       "task_struct",   "btrfs_delayed_node",
                                        "skbuff_head_cache", "vm_area_struct"};
    std::mt19937 rng(static_cast<unsigned>(lines));
    std::string text =
        "slabinfo - version: 2.1\n"
        "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab> : "
        "tunables <limit> "
        "<batchcount> <sharedfactor> : slabdata <active_slabs> <num_slabs> <sharedavail>\n";
    char line[256];
    for (int i = 0; i < lines; ++i) {
        const std::string name = std::string(stems[i % 11]) + (i >= 11 ? std::to_string(i) : "");
        const unsigned size = 8u << (rng() % 10);
        const unsigned per_slab = size >= 4096 ? 8 : 4096 / size;
        const unsigned num = (rng() % 200000) / per_slab * per_slab;
        const unsigned active = num - rng() % (num / 10 + 1);
        std::snprintf(line, sizeof line,
                      "%-17s %6u %6u %6u %4u %4u : tunables %4u %4u %4u : slabdata %6u %6u %6u\n",
                      name.c_str(), active, num, size, per_slab, size >= 4096 ? 8u : 1u, 0u, 0u, 0u,
                      num / per_slab, num / per_slab, 0u);
        text += line;
    }
    return text;
}

// Writes the generated fixture once per size and returns its path.
std::string fixture_path(int lines) {
    const std::string path =
        "/tmp/bench_slab_" + std::to_string(getpid()) + "_" + std::to_string(lines);
    FILE* file = std::fopen(path.c_str(), "w");
    if (file != nullptr) {
        const std::string text = generated_fixture(lines);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

// Points standard output at /dev/null for the life of the object, so the
// report costs what it would cost writing to a terminal-less pipe.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

void BM_ReadRankReport(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::string path = fixture_path(lines);
    {
        QuietStdout quiet;
        for (auto _ : state) {
            SlabEntry* table = nullptr;
            const int count = read_slabinfo(&table, path.c_str());
            if (count != lines) {
                state.SkipWithError("fixture did not read back");
                break;
            }
            print_slab_table(table, count, 100, 0);
            free_slab_table(table);
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ReadRankReport)->Arg(240)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor: the kernel producing the file, read the way the reader reads
// it. False when the file cannot be opened.
bool bare_read(const char* path) {
    char buf[16384];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (read(fd, buf, sizeof buf) > 0) benchmark::DoNotOptimize(buf);
    close(fd);
    return true;
}

// One sample's reading and ranking. False when the file cannot be read.
bool read_and_rank(const char* path) {
    SlabEntry* table = nullptr;
    const int count = read_slabinfo(&table, path);
    if (count < 0) return false;
    if (count > 0)
        std::qsort(table, static_cast<std::size_t>(count), sizeof(SlabEntry), compare_slab_bytes);
    benchmark::DoNotOptimize(table);
    free_slab_table(table);
    return true;
}

void BM_LiveBareRead(benchmark::State& state) {
    for (auto _ : state) {
        if (!bare_read(live_path))
            return state.SkipWithError("/proc/slabinfo is not readable (run as root)");
    }
}
BENCHMARK(BM_LiveBareRead)->Unit(benchmark::kMicrosecond);

void BM_LiveReadRank(benchmark::State& state) {
    for (auto _ : state) {
        if (!read_and_rank(live_path))
            return state.SkipWithError("/proc/slabinfo is not readable (run as root)");
    }
}
BENCHMARK(BM_LiveReadRank)->Unit(benchmark::kMicrosecond);

// The two above alternated within every iteration, so that the kernel's
// cost of producing the file, which drifts over seconds, weighs the same
// on both sides; the counter `ratio` is the figure to read.
void BM_LiveReadRankVsBareInterleaved(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double reader = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool read_ok = read_and_rank(live_path);
        const auto t1 = Clock::now();
        const bool bare_ok = bare_read(live_path);
        const auto t2 = Clock::now();
        if (!read_ok || !bare_ok)
            return state.SkipWithError("/proc/slabinfo is not readable (run as root)");
        reader += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reader_us"] = reader / n * 1e6;
    state.counters["bare_us"] = bare / n * 1e6;
    state.counters["ratio"] = bare > 0 ? reader / bare : 0;
}
BENCHMARK(BM_LiveReadRankVsBareInterleaved)->Unit(benchmark::kMicrosecond);

// For comparison: the stdio reader the hand scanner replaces.
void BM_LiveFgetsSscanf(benchmark::State& state) {
    for (auto _ : state) {
        FILE* file = std::fopen(live_path, "r");
        if (file == nullptr) {
            state.SkipWithError("/proc/slabinfo is not readable (run as root)");
            break;
        }
        SlabEntry entries[1024];
        int count = 0;
        char line[512];
        while (count < 1024 && std::fgets(line, sizeof line, file)) {
            if (line[0] == '#' || std::strncmp(line, "slabinfo", 8) == 0) continue;
            SlabEntry& e = entries[count];
            e = SlabEntry{};
            unsigned long active = 0, num = 0, size = 0;
            if (std::sscanf(line, "%63s %lu %lu %lu", e.name, &active, &num, &size) != 4) continue;
            e.num_objs = static_cast<std::uint32_t>(num);
            e.objsize = static_cast<std::uint32_t>(size);
            e.bytes = std::uint64_t{e.num_objs} * e.objsize;
            ++count;
        }
        std::fclose(file);
        std::qsort(entries, static_cast<std::size_t>(count), sizeof(SlabEntry), compare_slab_bytes);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_LiveFgetsSscanf)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
