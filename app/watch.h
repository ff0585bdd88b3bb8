// SPDX-License-Identifier: MIT
// The live-watch controller: the state behind the window and the actions
// that sample, stop, play example data and self-test.
//
// The state and every text it produces are plain data and functions, so
// they can be checked without an X server. The controller knows no widget:
// it shows its state through the WatchView it is given, which the main
// window fills with its widgets (app/watch_view.h) and a test with a
// recorder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/slabinfo.h"

// The last `kept` values of a series plus what the texts need of all the
// others: how many there were and their smallest and largest value. The
// monitor runs for weeks, two values every two seconds; only the last
// 120 are ever shown, so only those are stored.
struct SeriesHistory {
    static constexpr int kept = 120;
    std::array<double, kept> recent{};  // ring: the oldest kept value at `head`
    int head = 0;
    long long count = 0;  // values appended since the last clear
    double min = 0.0;     // over all `count` values (0 when there are none)
    double max = 0.0;
};

void clear(SeriesHistory& history);
void append(SeriesHistory& history, double value);
// The values still kept, oldest first (at most `kept`).
int kept_count(const SeriesHistory& history);
double kept_value(const SeriesHistory& history, int i);
// Writes them into `values`, whose storage it reuses.
void kept_values(const SeriesHistory& history, std::vector<double>& values);

struct WatchRow {
    std::string name;
    std::uint32_t objects = 0;  // num_objs
    std::uint32_t objsize = 0;
    std::uint64_t bytes = 0;
    std::string bar;  // "#" characters, 40 for the largest cache
};

struct WatchState {
    bool sampling = false;
    bool live = false;
    int sample_count = 0;
    SeriesHistory total_series;  // total slab MiB per sample
    SeriesHistory top_series;    // MiB of the largest cache per sample
    double last_total_mib = 0.0;
    int last_cache_count = 0;
    std::uint64_t last_top_bytes = 0;
    std::string top_name;
    std::vector<WatchRow> rows;
};

extern WatchState watch_state;

// Where the controller shows its state and reads the two entries. An
// empty member is skipped (before the window exists, or a test that does
// not look); without the entries' texts the start texts "15" and "0" count.
struct WatchView {
    std::function<void(std::string_view)> show_status;     // second text line
    std::function<void(std::string_view)> show_top_cache;  // third text line
    std::function<void(std::string_view)> show_summary;    // bottom line
    // The graph's series and labels, and the list's rows, from the state.
    std::function<void(const WatchState&)> show_graph;
    std::function<void(const WatchState&)> show_rows;
    // The texts of "Top:" and "Min KB:", read afresh whenever needed.
    std::function<std::string_view()> top_text;
    std::function<std::string_view()> min_kb_text;
    std::function<void()> repaint;
};

// The view the controller works on from now on; WatchView{} detaches it.
void set_watch_view(WatchView view);

// ---- entries

// The text as the C library's atol reads it (leading white space, an
// optional sign, decimal digits; 0 without digits). A value beyond the
// range of long saturates at its end instead of being undefined.
long parse_atol(std::string_view text);
// "Top:": 1 .. 100. "Min KB:": 0 or more (a signed 32-bit value).
int top_limit_of(std::string_view text);
int min_kb_of(std::string_view text);
int current_top_limit();
int current_min_kb();

// ---- texts

std::string sample_status_text(int sample_count, double total_mib, int cache_count);
// `first` is the largest cache of a sorted table; "top: (no caches)" when
// there is none or the table holds no bytes at all.
std::string top_cache_text(const SlabEntry* first, int count, std::uint64_t sum);
std::string summary_text(const WatchState& state);
std::string stop_text(const WatchState& state);
// The graph's label of shown point j, and the cells of one list row.
std::string point_label(long long sample_index);
// Writes the labels of the shown points into `labels`, reusing their storage.
void x_labels_of(const WatchState& state, std::vector<std::string>& labels);
std::vector<std::string> row_cells(const WatchRow& row);
// The same cells written into `cells`, reusing their storage.
void write_row_cells(const WatchRow& row, std::vector<std::string>& cells);

// The rows of a sorted table: the report's rule (size in KiB at least the
// minimum, at most `top_limit` rows), bars scaled to `top_bytes`. Written
// into `rows`, whose strings keep their storage for the next sample.
void build_rows(const SlabEntry* table, int count, int top_limit, int min_kb,
                std::uint64_t top_bytes, std::vector<WatchRow>& rows);

// The synthetic example sequence: sample k (0..7) of the six mock caches.
void make_example_table(int k, SlabEntry out[6]);

// ---- standard output

// Whether each sample's table, and the "---" before it, is printed (on by
// default; --no-table turns it off, for a run whose standard output nobody
// reads). The one-line messages and the self-test print either way.
void set_sample_tables(bool shown);
// The "---" line before a sample's table, when tables are printed; the
// table's own flush follows.
void print_sample_separator();

// ---- operations

void reset_watch();
// The report and state update of one sample; leaves the array sorted.
void process_sample(SlabEntry* table, int count);
// Pushes the state into the graph, the list and the summary line.
void update_view();
// Resets and takes one sample from the file; then repaints.
void refresh_watch();
void stop_watch();
void show_example_data();
void run_selftest();

// The not-available line on stdout; timed sampling stops. The first time
// in a run, also a line on stderr with the reason (`error`, the errno
// read_slabinfo left) and, for a missing permission, where to look. The
// status line names a missing permission too.
void report_slabinfo_unavailable(int error);
// The status line's text for that failure.
std::string_view unavailable_status_text(int error);
