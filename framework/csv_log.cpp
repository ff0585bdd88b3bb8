// SPDX-License-Identifier: MIT
#include "framework/csv_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/paths.h"

CsvLogger csv_logger;
std::mutex log_mutex;

namespace {

std::string expected_header(const std::vector<std::string>& columns) {
    std::string header = "timestamp,app,event";
    for (const std::string& column : columns) header += "," + column;
    return header;
}

struct ExistingFile {
    bool has_first_line = false;
    std::string first_line;  // without its line ending
    bool ends_mid_line = false;
};

// Reads the first line and the last byte of an existing file. A file that
// cannot be read or has no first line is treated like a new one.
ExistingFile inspect_existing(const std::string& path) {
    ExistingFile existing;
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return existing;
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        existing.has_first_line = true;
        existing.first_line = buffer;
        std::string& line = existing.first_line;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        existing.ends_mid_line = std::fseek(in, -1, SEEK_END) == 0 && std::fgetc(in) != '\n';
    }
    std::fclose(in);
    return existing;
}

// The size of the log when it is a regular file; -1 otherwise.
long long regular_size(std::FILE* file) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// After a failed write of `text`: whatever reached the file is a prefix of
// it (the stream keeps nothing back after a failed flush), so the file
// ends inside a line unless that prefix is empty or ends in a newline.
// When the file's size cannot tell, the next row starts a fresh line to
// be safe.
bool ends_mid_line_after_failure(std::FILE* file, long long before, const std::string& text,
                                 bool was_mid_line) {
    const long long after = regular_size(file);
    if (before < 0 || after < before) return true;
    const auto written = static_cast<std::size_t>(after - before);
    if (written == 0) return was_mid_line;
    if (written > text.size()) return true;
    return text[written - 1] != '\n';
}

// Says once per log that rows are being lost, then stays quiet: the
// program carries on, and a flood of repeats would help nobody.
void report_write_failure(CsvLogger& log, int error_number) {
    if (log.write_failure_reported) return;
    log.write_failure_reported = true;
    std::fprintf(stderr, "%s: cannot write logging file %s: %s\n", log.app_name.c_str(),
                 log.path.c_str(), std::strerror(error_number));
}

// Appends one line (`line` ends in "\n"), ending a partial last line
// first, and flushes.
void append_line(CsvLogger& log, const std::string& line) {
    const std::string text = log.line_open ? "\n" + line : line;
    const long long before = regular_size(log.file);
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), log.file) == text.size();
    ok = std::fflush(log.file) == 0 && ok;
    if (ok) {
        log.line_open = false;
        return;
    }
    log.line_open = ends_mid_line_after_failure(log.file, before, text, log.line_open);
    report_write_failure(log, errno != 0 ? errno : EIO);
    // Drop the error state so that rows can go through again once there
    // is room.
    std::clearerr(log.file);
}

void write_row(CsvLogger& log, const std::vector<std::string>& values, const char* event) {
    if (log.file == nullptr) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

    std::string row = stamp;
    row += ',';
    row += log.app_name;
    row += ',';
    row += event;
    for (std::size_t i = 0; i < log.columns.size(); ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    row += '\n';
    append_line(log, row);
}

void close_with_shutdown_row(CsvLogger& log) {
    if (log.file == nullptr || log.closed) return;
    write_row(log, {}, "shutdown");
    std::fclose(log.file);
    log.file = nullptr;
    log.closed = true;
}

}  // namespace

CsvLogger::~CsvLogger() {
    // The very end of the process: nobody else runs any more, so no lock.
    close_with_shutdown_row(*this);
}

bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& columns, std::string& error) {
    CsvLogger& log = csv_logger;
    log.app_name = app_name;
    log.columns = columns;
    log.path = path;
    create_parent_directories(path);

    const std::string header = expected_header(columns);
    const ExistingFile existing = inspect_existing(path);
    if (existing.has_first_line && existing.first_line != header) {
        error = "logging file " + path + " exists with different header '" + existing.first_line +
                "', expected '" + header + "'; refusing to append/truncate";
        return false;
    }

    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    log.file = file;
    log.closed = false;
    log.write_failure_reported = false;
    log.line_open = existing.ends_mid_line;
    if (!existing.has_first_line) append_line(log, header + "\n");
    return true;
}

void write_log_row(const std::vector<std::string>& values, const char* event) {
    write_row(csv_logger, values, event);
}

void log_shutdown() {
    std::lock_guard<std::mutex> lock(log_mutex);
    close_with_shutdown_row(csv_logger);
}

std::vector<std::string> read_meminfo(const char* path) {
    long figures[3] = {0, 0, 0};
    if (std::FILE* in = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            char key[64];
            long value = 0;
            if (std::sscanf(line, "%63[^:]: %ld", key, &value) != 2) continue;
            if (std::strcmp(key, "MemAvailable") == 0)
                figures[0] = value;
            else if (std::strcmp(key, "MemFree") == 0)
                figures[1] = value;
            else if (std::strcmp(key, "SwapFree") == 0)
                figures[2] = value;
        }
        std::fclose(in);
    }
    return {std::to_string(figures[0]), std::to_string(figures[1]), std::to_string(figures[2])};
}
