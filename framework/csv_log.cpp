#include "framework/csv_log.h"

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

// Reads the first line of an existing file. False when the file cannot be
// read or has no first line (then it is treated like a new file).
bool read_first_line(const std::string& path, std::string& line) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return false;
    char buffer[4096];
    const bool got = std::fgets(buffer, sizeof buffer, in) != nullptr;
    std::fclose(in);
    if (!got) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

// Says once per log that rows are being lost, then stays quiet: the
// program carries on, and a flood of repeats would help nobody.
void report_write_failure(CsvLogger& log, int error_number) {
    if (log.write_failure_reported) return;
    log.write_failure_reported = true;
    std::fprintf(stderr, "%s: cannot write logging file %s: %s\n", log.app_name.c_str(),
                 log.path.c_str(), std::strerror(error_number));
}

void write_row(CsvLogger& log, const std::vector<std::string>& values, const char* event) {
    if (log.file == nullptr) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

    errno = 0;
    bool ok = std::fprintf(log.file, "%s,%s,%s", stamp, log.app_name.c_str(), event) >= 0;
    for (std::size_t i = 0; i < log.columns.size(); ++i) {
        const char* value = i < values.size() ? values[i].c_str() : "";
        ok = std::fprintf(log.file, ",%s", value) >= 0 && ok;
    }
    ok = std::fputc('\n', log.file) != EOF && ok;
    ok = std::fflush(log.file) == 0 && ok;
    if (!ok) {
        report_write_failure(log, errno != 0 ? errno : EIO);
        // Drop the error state so that rows can go through again once
        // there is room.
        std::clearerr(log.file);
    }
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
    std::string line;
    bool header_present = false;
    if (read_first_line(path, line)) {
        if (line != header) {
            error = "logging file " + path + " exists with different header '" + line +
                    "', expected '" + header + "'; refusing to append/truncate";
            return false;
        }
        header_present = true;
    }

    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    log.file = file;
    log.closed = false;
    log.write_failure_reported = false;
    if (!header_present) {
        errno = 0;
        const bool ok = std::fprintf(file, "%s\n", header.c_str()) >= 0 && std::fflush(file) == 0;
        if (!ok) {
            report_write_failure(log, errno != 0 ? errno : EIO);
            std::clearerr(file);
        }
    }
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
            if (std::strcmp(key, "MemAvailable") == 0) figures[0] = value;
            else if (std::strcmp(key, "MemFree") == 0) figures[1] = value;
            else if (std::strcmp(key, "SwapFree") == 0) figures[2] = value;
        }
        std::fclose(in);
    }
    return {std::to_string(figures[0]), std::to_string(figures[1]), std::to_string(figures[2])};
}
