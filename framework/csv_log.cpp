#include "framework/csv_log.h"
// Placeholder: the logger is being written.
CsvLogger csv_logger;
std::mutex log_mutex;
CsvLogger::~CsvLogger() = default;
bool open_log(const std::string&, const std::string&, const std::vector<std::string>&, std::string& error) { error = "logging not built yet"; return false; }
void write_log_row(const std::vector<std::string>&, const char*) {}
void log_shutdown() {}
std::vector<std::string> read_meminfo(const char*) { return {"0", "0", "0"}; }
