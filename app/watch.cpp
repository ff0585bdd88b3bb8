#include "app/watch.h"

#include <cstdio>

#include "app/main_window.h"
#include "app/report.h"

WatchState watch_state;

namespace {

// The "Top:" and "Min KB:" values; fixed at their start values until the
// entries exist.
constexpr int default_top_limit = 15;
constexpr int default_min_kb = 0;

constexpr double bytes_per_mib = 1048576.0;

const char* const not_available_line =
    "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n";

}  // namespace

void report_slabinfo_unavailable() {
    std::fputs(not_available_line, stdout);
    std::fflush(stdout);
    watch_state.sampling = false;
    set_status_text("/proc/slabinfo not available");
}

void reset_watch() {
    watch_state.total_series.clear();
    watch_state.top_series.clear();
    watch_state.top_name.clear();
    watch_state.last_total_mib = 0.0;
    watch_state.sample_count = 0;
    watch_state.last_cache_count = 0;
    watch_state.last_top_bytes = 0;
}

void process_sample(SlabEntry* table, int count) {
    print_slab_table(table, count, default_top_limit, default_min_kb);

    unsigned long long sum = 0;
    if (count > 0) {
        for (int i = 0; i < count; ++i) sum += table[i].bytes;
        watch_state.last_top_bytes = table[0].bytes;
        watch_state.last_total_mib = static_cast<double>(sum) / bytes_per_mib;
        watch_state.top_name = table[0].name;
    } else {
        watch_state.last_top_bytes = 0;
        watch_state.last_total_mib = 0.0;
        watch_state.top_name.clear();
    }
    watch_state.last_cache_count = count;
    watch_state.total_series.push_back(watch_state.last_total_mib);
    watch_state.top_series.push_back(static_cast<double>(watch_state.last_top_bytes) / bytes_per_mib);

    ++watch_state.sample_count;
    char text[512];
    std::snprintf(text, sizeof text, "sample %ld - total slab %.1f MiB across %ld caches",
                  static_cast<long>(watch_state.sample_count), watch_state.last_total_mib,
                  static_cast<long>(count));
    set_status_text(text);
}

void update_view() {}

void refresh_watch() {
    reset_watch();
    SlabEntry* table = nullptr;
    const int count = read_slabinfo(&table);
    if (count < 0) {
        report_slabinfo_unavailable();
    } else {
        watch_state.live = true;
        watch_state.sampling = true;
        process_sample(table, count);
        free_slab_table(table);
    }
    update_view();
    repaint_window();
}
