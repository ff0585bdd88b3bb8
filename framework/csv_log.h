// SPDX-License-Identifier: MIT
// The CSV event log: one header, then "sample" rows from the sampler
// thread and one "shutdown" row at the end.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct CsvLogger {
    std::FILE* file = nullptr;
    std::string path;  // for the one message when a row cannot be written
    std::string app_name;
    std::vector<std::string> columns;
    bool closed = true;
    bool write_failure_reported = false;
    // The file may end inside a line (a partial row left by a crash or a
    // full disk): the next row first ends that line, so that it keeps
    // its own shape.
    bool line_open = false;
    // The header goes out with the next row (a FIFO or a device).
    bool header_pending = false;
    // At process end: writes the shutdown row (without the mutex) if the
    // log is still open.
    ~CsvLogger();
};

extern CsvLogger csv_logger;
// Guards the logger and /proc/meminfo reads once the sampler thread exists.
extern std::mutex log_mutex;

// Opens (or creates) the log; false with `error` set on failure. The
// path is resolved as paths.h tells (missing folders made, planted links
// refused). A regular file is appended to after its header check; a FIFO
// or a device gets the header and the rows as they come, and a FIFO
// nobody reads is refused at once. Opening never waits; a row that finds
// a FIFO full waits for the reader, or until `give_up_fd` (when not
// negative) becomes readable, which drops it. A reader that leaves makes
// the writes fail (EPIPE, reported once): the program must ignore SIGPIPE.
bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& columns, std::string& error, int give_up_fd = -1);

// Caller holds log_mutex. Every row starts on a fresh line. A row that
// cannot be written (full disk) is lost, and the first such loss is
// reported once on standard error.
void write_log_row(const std::vector<std::string>& values, const char* event);

// Writes the shutdown row and closes, at most once. Takes log_mutex.
void log_shutdown();

// MemAvailable, MemFree, SwapFree in kB as decimal strings; caller holds
// log_mutex. `path` is a seam for tests.
std::vector<std::string> read_meminfo(const char* path = "/proc/meminfo");
