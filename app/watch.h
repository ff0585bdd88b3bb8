// The live-watch controller: the state behind the window and the actions
// that sample, stop, play example data and self-test.
#pragma once

#include <string>
#include <vector>

#include "app/slabinfo.h"

struct WatchState {
    bool sampling = false;
    bool live = false;
    int sample_count = 0;
    std::vector<double> total_series;
    std::vector<double> top_series;
    double last_total_mib = 0.0;
    int last_cache_count = 0;
    unsigned long long last_top_bytes = 0;
    std::string top_name;
};

extern WatchState watch_state;

void reset_watch();
// The report and state update of one sample; leaves the array sorted.
void process_sample(SlabEntry* table, int count);
// Pushes the state into the window.
void update_view();
// Resets and takes one sample from the file; then repaints.
void refresh_watch();

// The not-available line on stdout; timed sampling stops.
void report_slabinfo_unavailable();
