// SPDX-License-Identifier: MIT
#include "app/watch.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/printf_text.h"
#include "app/report.h"

// Turns slab tables into the state, texts and printed output of the watch. A sample passes through
// process_sample, which prints or ranks the table, updates watch_state, rebuilds the rows and
// sends the status and top-cache lines; update_view then hands the state to the graph, the list
// and the summary, and a repaint follows. Refresh and the example run both take this path after
// reset_watch, while the self-test prints its tables without touching watch_state. The state and
// the installed view are plain globals without locking, so these functions belong on one thread.
WatchState watch_state;

namespace {

WatchView view;
bool tables_shown = true;

constexpr double bytes_per_mib = 1048576.0;
constexpr int bar_width = 40;
constexpr int top_limit_max = 100;
constexpr int example_samples = 8;

const char* const not_available_line =
    "ravelmon: /proc/slabinfo is not available on this kernel; no slab data\n";

// A menu-started window is all its user sees, so its status line says
// why when the cause is the usual one. The reason comes first: the
// smallest window shows only the first two dozen characters.
const char* const permission_status =
    "no permission to read /proc/slabinfo - see man ravelmon, NOTES";

bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

// Names and object sizes of the mock list, in its order, and the object
// counts of the example sequence: a fixed 8 x 6 table.
struct ExampleCache {
    const char* name;
    std::uint32_t objsize;
};
constexpr ExampleCache example_caches[6] = {
    {"dentry", 192},      {"inode_cache", 1024}, {"radix_tree_node", 576},
    {"buffer_head", 104}, {"kmalloc-512", 512},  {"ext4_inode_cache", 1184},
};
// One row per sample, its columns in the order of example_caches, so the two tables must change
// together. inode_cache stays the largest throughout, shrinking from 81920000 to 74752000 bytes
// while the other five grow.
constexpr std::uint32_t example_counts[example_samples][6] = {
    {120000, 80000, 50000, 30000, 20000, 15000}, {122000, 79000, 51000, 30500, 20250, 15100},
    {124000, 78000, 52000, 31000, 20500, 15200}, {126000, 77000, 53000, 31500, 20750, 15300},
    {128000, 76000, 54000, 32000, 21000, 15400}, {130000, 75000, 55000, 32500, 21250, 15500},
    {132000, 74000, 56000, 33000, 21500, 15600}, {134000, 73000, 57000, 33500, 21750, 15700},
};

// The returned view may point into storage the callback owns, so callers parse it at once and do
// not keep it.
std::string_view entry_text(const std::function<std::string_view()>& text,
                            std::string_view fallback) {
    return text ? text() : fallback;
}

void show(const std::function<void(std::string_view)>& line, std::string_view text) {
    if (line) line(text);
}

std::string format_text(std::size_t capacity, const char* format, auto... args) {
    std::string text(capacity, '\0');
    const int n = std::snprintf(text.data(), capacity, format, args...);
    // snprintf returns the length the full text would have had, so a longer text is cut to what
    // was really written: 1500 characters at capacity 1024 leave 1023. The capacity must be at
    // least 1, and a formatting error gives an empty string.
    text.resize(n < 0 ? 0 : std::min(static_cast<std::size_t>(n), capacity - 1));
    return text;
}

void repaint() {
    if (view.repaint) view.repaint();
}

}  // namespace

// ---- series history

void clear(SeriesHistory& history) { history = SeriesHistory{}; }

void append(SeriesHistory& history, double value) {
    // The first value seeds both extremes; compared against the initial 0.0 instead, the minimum
    // of a positive series would stay 0.
    if (history.count == 0) {
        history.min = value;
        history.max = value;
    } else {
        if (value < history.min) history.min = value;
        if (value > history.max) history.max = value;
    }
    // While the ring fills, count is also the next free slot and head stays 0. Once it is full,
    // the oldest value is overwritten and head moves on: the 121st value lands in slot 0 and head
    // becomes 1.
    if (history.count < SeriesHistory::kept) {
        history.recent[static_cast<std::size_t>(history.count)] = value;
    } else {
        history.recent[static_cast<std::size_t>(history.head)] = value;
        history.head = (history.head + 1) % SeriesHistory::kept;
    }
    // The count keeps growing past the ring's size, because x_labels_of derives the sample numbers
    // of the kept points from it.
    ++history.count;
}

int kept_count(const SeriesHistory& history) {
    return history.count < SeriesHistory::kept ? static_cast<int>(history.count)
                                               : SeriesHistory::kept;
}

// The index must lie in 0 .. kept_count - 1. After 121 values head is 1, so i = 0 reads slot 1,
// the oldest, and i = 119 wraps to slot 0, the newest.
double kept_value(const SeriesHistory& history, int i) {
    return history.recent[static_cast<std::size_t>((history.head + i) % SeriesHistory::kept)];
}

void kept_values(const SeriesHistory& history, std::vector<double>& values) {
    values.resize(static_cast<std::size_t>(kept_count(history)));
    for (int i = 0; i < kept_count(history); ++i)
        values[static_cast<std::size_t>(i)] = kept_value(history, i);
}

// ---- entries

long parse_atol(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Just one sign is consumed, so "+-5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate towards the sign so that LONG_MIN is reachable; saturate.
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // The bound is tested before multiplying, since signed overflow is undefined. Division
            // truncates towards zero, which makes the bound exact: with a 64-bit long,
            // -922337203685477580 followed by 8 still passes and gives LONG_MIN. Once saturated,
            // the value lies beyond the bound, so further digits leave it there.
            value = value < (LONG_MIN + digit) / 10 ? LONG_MIN : value * 10 - digit;
        } else {
            value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        }
    }
    return value;
}

// Text without digits parses as 0 and so becomes 1, not the default of 15; "250" becomes 100.
int top_limit_of(std::string_view text) {
    const long value = parse_atol(text);
    if (value <= 0) return 1;
    return value > top_limit_max ? top_limit_max : static_cast<int>(value);
}

int min_kb_of(std::string_view text) {
    // Parsed as long and clamped before the narrowing cast, so with a 64-bit long "3000000000"
    // becomes INT_MAX instead of wrapping, and "-5" becomes 0.
    const long value = parse_atol(text);
    if (value < 0) return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int current_top_limit() { return top_limit_of(entry_text(view.top_text, "15")); }
int current_min_kb() { return min_kb_of(entry_text(view.min_kb_text, "0")); }

// ---- texts

// These three are made every sample: built piece by piece, they are the
// same text as their printf formats (in the comments) at a fraction of
// the cost.

// "sample %ld - total slab %.1f MiB across %ld caches"
std::string sample_status_text(int sample_count, double total_mib, int cache_count) {
    return joined_text("sample ", static_cast<long long>(sample_count), " - total slab ",
                       Fixed1{total_mib}, " MiB across ", static_cast<long long>(cache_count),
                       " caches");
}

// "top: %s - %lu objects x %lu B = %lluK (%.1f%% of total)"
std::string top_cache_text(const SlabEntry* first, int count, std::uint64_t sum) {
    // Tested before `first` is touched, because process_sample passes null for an empty table; the
    // sum test also keeps the percentage from dividing by zero. In the first example sample,
    // inode_cache has 81920000 of 164880000 bytes, shown as 80000K and 49.7%.
    if (count <= 0 || sum == 0) return "top: (no caches)";
    return joined_text(
        "top: ", std::string_view(first->name, strnlen(first->name, sizeof first->name)), " - ",
        static_cast<unsigned long long>(first->num_objs), " objects x ",
        static_cast<unsigned long long>(first->objsize),
        " B = ", static_cast<unsigned long long>(first->bytes >> 10), "K (",
        Fixed1{static_cast<double>(first->bytes) * 100.0 / static_cast<double>(sum)},
        "% of total)");
}

// "%s: %ld samples; total min %.1f MiB max %.1f MiB"
std::string summary_text(const WatchState& state) {
    // Without samples the series extremes are just their initial zeros. Otherwise they cover the
    // whole run since the last reset, not only the values still in the ring.
    if (state.sample_count == 0) return "(no samples yet)";
    return joined_text(state.live ? "live" : "mock", ": ",
                       static_cast<long long>(state.sample_count), " samples; total min ",
                       Fixed1{state.total_series.min}, " MiB max ", Fixed1{state.total_series.max},
                       " MiB");
}

std::string stop_text(const WatchState& state) {
    return format_text(1024,
                       "ravelmon: stopped after %ld samples; total slab %.1f MiB across %ld caches "
                       "(min %.1f max %.1f MiB)",
                       static_cast<long>(state.total_series.count), state.last_total_mib,
                       static_cast<long>(state.last_cache_count), state.total_series.min,
                       state.total_series.max);
}

// Only every tenth sample is labelled, to keep the axis readable: 120 gives "120s", 121 an empty
// string.
std::string point_label(long long sample_index) {
    return sample_index % 10 == 0 ? std::to_string(sample_index) + "s" : std::string();
}

void x_labels_of(const WatchState& state, std::vector<std::string>& labels) {
    const long long n = state.total_series.count;
    // Sample number of the oldest kept point, so that label j belongs to kept_value(history, j).
    // After 125 samples it is 5, and the first visible label, "10s", sits at j = 5.
    const long long first = n >= SeriesHistory::kept ? n - SeriesHistory::kept : 0;
    labels.resize(static_cast<std::size_t>(std::min<long long>(n, SeriesHistory::kept)));
    // The labels are short enough to live inside their strings.
    for (std::size_t j = 0; j < labels.size(); ++j)
        labels[j] = point_label(first + static_cast<long long>(j));
}

namespace {

// "%lu" of the number, with `suffix` after it, in place of `text`.
void write_decimal(std::string& text, std::uint64_t value, std::string_view suffix = {}) {
    text.clear();
    append_unsigned(text, value);
    text += suffix;
}

}  // namespace

void write_row_cells(const WatchRow& row, std::vector<std::string>& cells) {
    // The cell order must match the list's columns: cache, objects, object size, bytes, bar.
    cells.resize(5);
    cells[0].assign(row.name);
    write_decimal(cells[1], row.objects);
    write_decimal(cells[2], row.objsize);
    // The shift drops the remainder, so 1535 bytes show as 1K.
    write_decimal(cells[3], row.bytes >> 10, "K");
    cells[4].assign(row.bar);
}

std::vector<std::string> row_cells(const WatchRow& row) {
    std::vector<std::string> cells;
    write_row_cells(row, cells);
    return cells;
}

void build_rows(const SlabEntry* table, int count, int top_limit, int min_kb,
                std::uint64_t top_bytes, std::vector<WatchRow>& rows) {
    std::size_t kept = 0;
    // The limit applies to rows kept, not entries examined: a cache below the minimum size uses up
    // no place.
    for (int i = 0; i < count && static_cast<int>(kept) < top_limit; ++i) {
        const SlabEntry& e = table[i];
        if (!shown_in_report(e, min_kb)) continue;
        // Multiplying before the integer division keeps the fraction that dividing first would
        // lose. With 23040000 bytes against a largest cache of 81920000, the result is 11.25, cut
        // to 11 characters. A zero `top_bytes` gives empty bars.
        std::uint64_t bar = top_bytes != 0 ? e.bytes * bar_width / top_bytes : 0;
        // Sorted largest first, so bar <= 40; the clamp only guards an
        // unsorted table.
        if (bar > bar_width) bar = bar_width;
        // Rows from the previous sample are overwritten in place, and a new one is added only when
        // this sample shows more than the last.
        if (kept == rows.size()) rows.emplace_back();
        WatchRow& row = rows[kept++];
        row.name.assign(e.name, strnlen(e.name, sizeof e.name));
        row.objects = e.num_objs;
        row.objsize = e.objsize;
        row.bytes = e.bytes;
        row.bar.assign(static_cast<std::size_t>(bar), '#');
    }
    // Drops the rows left over from a longer previous list.
    rows.resize(kept);
}

// `k` indexes example_counts unchecked, so it must be 0 to 7.
void make_example_table(int k, SlabEntry out[6]) {
    for (int i = 0; i < 6; ++i) {
        SlabEntry& e = out[i];
        // Zeroing first guarantees the terminator, since strncpy below is held to 63 characters
        // and adds none when it fills them.
        std::memset(&e, 0, sizeof e);
        std::strncpy(e.name, example_caches[i].name, sizeof e.name - 1);
        e.active_objs = e.num_objs = example_counts[k][i];
        e.objsize = example_caches[i].objsize;
        // The cast widens before multiplying; a 32-bit product would wrap at 4 GiB.
        e.bytes = static_cast<std::uint64_t>(e.num_objs) * e.objsize;
    }
}

// ---- operations

void set_watch_view(WatchView given) { view = std::move(given); }

namespace {

// The standard-output line is what scripts read, and it stays as it is;
// the reason goes to standard error, once.
void explain_unreadable_slabinfo(int error) {
    static bool explained = false;
    if (explained) return;
    explained = true;
    std::string line = "ravelmon: cannot read /proc/slabinfo: ";
    line += std::strerror(error);
    if (is_permission_error(error)) {
        line +=
            "; it is readable by root only unless a group is given read access "
            "(README: \"Watching without root\"; ravelmon(1), NOTES)";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string_view unavailable_status_text(int error) {
    return is_permission_error(error) ? permission_status : "/proc/slabinfo not available";
}

void report_slabinfo_unavailable(int error) {
    explain_unreadable_slabinfo(error);
    std::fputs(not_available_line, stdout);
    std::fflush(stdout);
    // With sampling off, a later stop_watch returns at once and prints no summary of a run that
    // already ended.
    watch_state.sampling = false;
    show(view.show_status, unavailable_status_text(error));
}

void set_sample_tables(bool shown) { tables_shown = shown; }

void print_sample_separator() {
    if (tables_shown) std::fputs("---\n", stdout);
}

// Leaves `sampling` and `live` alone; the callers set those to suit what comes next.
void reset_watch() {
    clear(watch_state.total_series);
    clear(watch_state.top_series);
    watch_state.rows.clear();
    watch_state.top_name.clear();
    watch_state.last_total_mib = 0.0;
    watch_state.sample_count = 0;
    watch_state.last_cache_count = 0;
    watch_state.last_top_bytes = 0;
}

void process_sample(SlabEntry* table, int count) {
    // Both branches have to leave the table sorted largest first, because table[0] is taken below
    // as the largest cache and build_rows scales its bars to it.
    if (tables_shown) {
        print_slab_table(table, count, current_top_limit(), current_min_kb());
    } else {
        rank_slab_table(table, count);
    }

    WatchState& s = watch_state;
    std::uint64_t sum = 0;
    if (count > 0) {
        for (int i = 0; i < count; ++i) sum += table[i].bytes;
        s.last_top_bytes = table[0].bytes;
        s.last_total_mib = static_cast<double>(sum) / bytes_per_mib;
        s.top_name = table[0].name;
    } else {
        // An empty table still counts as a sample: zeros are appended, which keeps the series in
        // step with sample_count and pulls their minimum down to 0.
        s.last_top_bytes = 0;
        s.last_total_mib = 0.0;
        s.top_name.clear();
    }
    s.last_cache_count = count;
    append(s.total_series, s.last_total_mib);
    append(s.top_series, static_cast<double>(s.last_top_bytes) / bytes_per_mib);

    // Needs last_top_bytes from this sample, so it must follow the update above.
    build_rows(table, count, current_top_limit(), current_min_kb(), s.last_top_bytes, s.rows);

    ++s.sample_count;
    show(view.show_status, sample_status_text(s.sample_count, s.last_total_mib, count));
    show(view.show_top_cache, top_cache_text(count > 0 ? &table[0] : nullptr, count, sum));
}

void update_view() {
    if (view.show_graph) view.show_graph(watch_state);
    if (view.show_rows) view.show_rows(watch_state);
    show(view.show_summary, summary_text(watch_state));
}

void refresh_watch() {
    // Resetting before the read means that a failure leaves an empty list and "(no samples yet)",
    // not figures from an earlier run.
    reset_watch();
    SlabEntry* table = nullptr;
    // Start-up's read was begun ahead; a Refresh later reads afresh.
    const int count = finish_slabinfo_read_ahead(&table);
    if (count < 0) {
        // errno is taken straight after the failed read, before another library call can change
        // it. Nothing needs freeing here, since a failed read leaves `table` null.
        report_slabinfo_unavailable(errno);
    } else {
        watch_state.live = true;
        watch_state.sampling = true;
        process_sample(table, count);
        free_slab_table(table);
    }
    update_view();
    repaint();
}

void stop_watch() {
    // Makes a second stop, or one after example data or a failed read, do nothing.
    if (!watch_state.sampling) return;
    watch_state.sampling = false;
    // One text serves both standard output and the summary line. The state itself is kept, so the
    // last graph and rows stay in view.
    const std::string text = stop_text(watch_state);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    show(view.show_status, "stopped");
    show(view.show_summary, text);
    repaint();
}

void show_example_data() {
    watch_state.sampling = false;
    watch_state.live = false;
    reset_watch();
    SlabEntry table[6];
    for (int k = 0; k < example_samples; ++k) {
        // Rebuilt for each sample, because process_sample reorders the array. It lives on the
        // stack and must not go to free_slab_table.
        make_example_table(k, table);
        if (k > 0) print_sample_separator();
        process_sample(table, 6);
    }
    std::fputs("example: ok (8 samples, synthetic slab sequence)\n", stdout);
    std::fflush(stdout);
    // Replaces the status that the last process_sample set, so it has to come after the loop.
    show(view.show_status, "mock data (8 samples)");
    update_view();
    repaint();
}

void run_selftest() {
    std::fputs("ravelmon --selftest\n", stdout);
    SlabEntry* table = nullptr;
    // Reads the file directly, leaving alone a read begun ahead, which stays for refresh_watch to
    // finish.
    int count = read_slabinfo(&table);
    if (count < 0) {
        std::fputs("/proc/slabinfo unreadable on this host; using mock entries\n", stdout);
        table = nullptr;
        make_mock_slab_table(&table, &count);
    } else {
        std::printf("parsed %ld caches from /proc/slabinfo\n", static_cast<long>(count));
    }
    // Reached with 0 when the file was readable but held no entries; that counts as a failure and
    // does not fall back to the mock list.
    if (count <= 0) {
        std::fputs("no slab entries found\n", stdout);
        std::fflush(stdout);
        show(view.show_status, "selftest: FAIL (see stdout)");
    } else {
        print_slab_table(table, count, 5, 0);
        // The mock list is built and printed even when `table` already holds one, so a passing run
        // always exercises it. This second array is freed separately.
        SlabEntry* mock = nullptr;
        int mock_count = 0;
        make_mock_slab_table(&mock, &mock_count);
        std::printf("mock fallback (%ld entries):\n", static_cast<long>(mock_count));
        print_slab_table(mock, mock_count, 3, 0);
        free_slab_table(mock);
        std::fputs("SELFTEST OK\n", stdout);
        std::fflush(stdout);
        show(view.show_status, "selftest: PASS");
    }
    // Releases the real or the mock table, whichever was filled above, on both the passing and the
    // failing path.
    free_slab_table(table);
    repaint();
}
