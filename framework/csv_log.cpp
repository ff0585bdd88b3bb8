// SPDX-License-Identifier: MIT
#include "framework/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/file_replace.h"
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

// The first line and the last byte of the regular file open as `fd`. A
// file without a first line is treated like a new one.
ExistingFile inspect_existing(int fd) {
    ExistingFile existing;
    char buffer[4096];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);  // as much as fgets would take
    if (n <= 0) return existing;
    std::string& line = existing.first_line;
    line.assign(buffer, static_cast<std::size_t>(n));
    const std::size_t newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    existing.has_first_line = true;
    struct stat st {};
    char last = 0;
    existing.ends_mid_line = fstat(fd, &st) == 0 && st.st_size > 0 &&
                             pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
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
    const int error_number = errno != 0 ? errno : EIO;  // before the size check below
    log.line_open = ends_mid_line_after_failure(log.file, before, text, log.line_open);
    report_write_failure(log, error_number);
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

    std::string row;
    if (log.header_pending) {
        row = expected_header(log.columns) + "\n";
        log.header_pending = false;
    }
    row += stamp;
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

namespace {

// How often the log's entry may change under us (another process renames
// files in its folder) before opening gives up.
constexpr int open_attempts = 3;

enum class Opening { done, failed, changed };

// Opens the resolved entry for appending: a regular file (or a new one)
// after its header check, anything else (a FIFO, a device) as it is, with
// no header check, since reading one would wait for a writer or for
// input. Nothing waits: a FIFO nobody reads is refused at once. `changed`
// when the entry is not the one resolved any more.
Opening open_resolved(const ResolvedPath& where, const std::string& path, const std::string& header,
                      int give_up_fd, std::string& error) {
    CsvLogger& log = csv_logger;
    const std::string cannot_open = "cannot open logging file " + path + ": ";
    const char* name = where.name.c_str();
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    ExistingFile existing;
    const bool regular = !where.exists || S_ISREG(where.status.st_mode);
    int fd = -1;
    if (!where.exists) {
        if (where.kernel_link) {
            error = cannot_open + std::strerror(ENOENT);
            return Opening::failed;
        }
        fd = openat(where.folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } else if (regular) {
        const int in = openat(where.folder, name,
                              O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow_flag(where));
        // A file we may not read is treated like a new one.
        if (in >= 0) {
            struct stat st {};
            const bool same = fstat(in, &st) == 0 && same_file(st, where);
            if (same) existing = inspect_existing(in);
            close(in);
            if (!same) return Opening::changed;
        }
        if (existing.has_first_line && existing.first_line != header) {
            error = "logging file " + path + " exists with different header '" +
                    existing.first_line + "', expected '" + header +
                    "'; refusing to append/truncate";
            return Opening::failed;
        }
        fd = openat(where.folder, name, flags | nofollow_flag(where));
    } else {
        fd = openat(where.folder, name, flags | nofollow_flag(where));
        if (fd < 0 && errno == ENXIO && S_ISFIFO(where.status.st_mode)) {
            error = cannot_open + "no process is reading the FIFO";
            return Opening::failed;
        }
    }
    if (fd < 0) {
        // Gone, made, or turned into a link since it was resolved.
        if (errno == ENOENT || errno == EEXIST || errno == ELOOP) return Opening::changed;
        error = cannot_open + std::strerror(errno);
        return Opening::failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || (where.exists && !same_file(st, where)) ||
        S_ISREG(st.st_mode) != regular) {
        close(fd);
        return Opening::changed;
    }
    std::FILE* file = nullptr;
    if (regular) {
        const int status_flags = fcntl(fd, F_GETFL);
        if (status_flags >= 0) fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
        file = fdopen(fd, "a");
        if (file == nullptr) close(fd);
    } else {
        // A reader that stops reading holds a row up only until a stop.
        file = open_patient_stream(fd, give_up_fd);
    }
    if (file == nullptr) {
        error = cannot_open + std::strerror(errno);
        return Opening::failed;
    }
    log.file = file;
    log.closed = false;
    log.write_failure_reported = false;
    log.line_open = existing.ends_mid_line;
    // A FIFO or a device takes its header with the first row, from the
    // sampler thread: written now, it could wait on the main thread, before
    // stop signals are handled and the window is up, for a reader that
    // takes nothing.
    log.header_pending = !regular;
    if (!existing.has_first_line && regular) append_line(log, header + "\n");
    return Opening::done;
}

}  // namespace

bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& columns, std::string& error, int give_up_fd) {
    CsvLogger& log = csv_logger;
    log.app_name = app_name;
    log.columns = columns;
    log.path = path;
    const std::string header = expected_header(columns);
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        ResolvedPath where;
        std::string reason;
        if (!resolve_for_writing(path, where, reason)) {
            error = "cannot open logging file " + path + ": " + reason;
            return false;
        }
        switch (open_resolved(where, path, header, give_up_fd, error)) {
            case Opening::done: return true;
            case Opening::failed: return false;
            case Opening::changed: break;
        }
    }
    error = "cannot open logging file " + path + ": it kept changing while it was opened";
    return false;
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
