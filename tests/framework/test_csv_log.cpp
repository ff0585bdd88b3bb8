// SPDX-License-Identifier: MIT
// The CSV event log: header rules, row shapes, the single shutdown row,
// write failures, and rows from two threads never interleaving.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/csv_log.h"

namespace {

const std::vector<std::string> columns = {"mem_available_kb", "mem_free_kb", "swap_free_kb"};
const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "2024-05-01T08:30:00Z": digits where the pattern has 9.
bool is_utc_stamp(const std::string& text) {
    const std::string pattern = "9999-99-99T99:99:99Z";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every test starts from a closed logger and a fresh directory.
class CsvLog : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/ravel_csv_XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        log_shutdown();
        csv_logger = {};
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    static void row(const std::vector<std::string>& values, const char* event = "sample") {
        std::lock_guard<std::mutex> lock(log_mutex);
        write_log_row(values, event);
    }
};

TEST_F(CsvLog, NewFileGetsHeaderRowsAndOneShutdown) {
    const std::string path = file("run.csv");
    std::string error;
    ASSERT_TRUE(open_log(path, "ravelmon", columns, error)) << error;
    row({"100", "-5", "7"});
    row({"1"});                 // missing values: empty fields
    row({"1", "2", "3", "4"});  // extra values: dropped
    log_shutdown();
    log_shutdown();        // at most once
    row({"9", "9", "9"});  // after the shutdown: nothing
    const std::vector<std::string> lines = lines_of(slurp(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], header);
    const std::vector<std::string> tails = {",ravelmon,sample,100,-5,7", ",ravelmon,sample,1,,",
                                            ",ravelmon,sample,1,2,3", ",ravelmon,shutdown,,,"};
    for (std::size_t i = 0; i < tails.size(); ++i) {
        const std::string& line = lines[i + 1];
        ASSERT_GT(line.size(), 20u);
        EXPECT_TRUE(is_utc_stamp(line.substr(0, 20))) << line;
        EXPECT_EQ(line.substr(20), tails[i]);
    }
    EXPECT_EQ(slurp(path).back(), '\n');
    EXPECT_TRUE(csv_logger.closed);
    EXPECT_EQ(csv_logger.file, nullptr);
}

// Existing files whose first line is our header (also with CR/LF endings),
// or that are empty, are appended to with exactly one header. A last line
// without its newline (a crash left a partial row) is ended first, so the
// new row keeps its shape.
TEST_F(CsvLog, AppendsWhenHeaderMatches) {
    struct Case {
        const char* name;
        std::string before;
        std::string kept;  // what the file must start with afterwards
    };
    const std::string old_row = "2024-05-01T08:30:00Z,ravelmon,sample,1,2,3\n";
    const std::vector<Case> cases = {
        {"same", header + "\n" + old_row, header + "\n" + old_row},
        {"crlf", header + "\r\n" + old_row, header + "\r\n" + old_row},
        {"no-newline", header, header + "\n"},
        {"partial-row", header + "\n" + old_row + "2024-05-01T08:35:00Z,ravelmon,sam",
         header + "\n" + old_row + "2024-05-01T08:35:00Z,ravelmon,sam\n"},
        {"empty", "", header + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.before);
        std::string error;
        ASSERT_TRUE(open_log(file(c.name), "ravelmon", columns, error)) << error;
        log_shutdown();
        const std::string after = slurp(file(c.name));
        ASSERT_EQ(after.compare(0, c.kept.size(), c.kept), 0) << after;
        const std::string added = after.substr(c.kept.size());
        ASSERT_EQ(added.size(), 42u) << after;  // exactly one whole shutdown row
        EXPECT_TRUE(is_utc_stamp(added.substr(0, 20))) << after;
        EXPECT_EQ(added.substr(20), ",ravelmon,shutdown,,,\n");
        csv_logger = {};
    }
}

// A row that a full disk cut short leaves a partial line; once there is
// room again the next rows start on lines of their own. The file-size
// limit stands in for the disk: a write across it stops part-way.
TEST_F(CsvLog, RowAfterAPartlyWrittenRowStartsOnAFreshLine) {
    const std::string path = file("cut.csv");
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(5);
        std::string error;
        if (!open_log(path, "ravelmon", columns, error)) _exit(3);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) _exit(4);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 10;  // ten bytes of the next row
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
        row({"1", "2", "3"});
        limit.rlim_cur = unlimited;  // the space comes back
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(6);
        row({"4", "5", "6"});
        log_shutdown();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> lines = lines_of(slurp(path));
    ASSERT_EQ(lines.size(), 4u) << slurp(path);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(lines[1].size(), 10u);  // what the full disk let through
    EXPECT_TRUE(is_utc_stamp(lines[2].substr(0, 20))) << lines[2];
    EXPECT_EQ(lines[2].substr(20), ",ravelmon,sample,4,5,6");
    EXPECT_EQ(lines[3].substr(20), ",ravelmon,shutdown,,,");
}

TEST_F(CsvLog, RefusesForeignHeaderAndLeavesFileUntouched) {
    struct Case {
        const char* name;
        std::string content;
        std::string first_line;
    };
    const std::vector<Case> cases = {
        {"other-app", "timestamp,app,event,cpu_pct\r\nx,y,z,1\n", "timestamp,app,event,cpu_pct"},
        {"data-only", "2024-05-01T08:30:00Z,ravelmon,sample,1,2,3\n",
         "2024-05-01T08:30:00Z,ravelmon,sample,1,2,3"},
        {"prefix", "timestamp,app,event,mem_available_kb\n",
         "timestamp,app,event,mem_available_kb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.content);
        const std::string path = file(c.name);
        std::string error;
        EXPECT_FALSE(open_log(path, "ravelmon", columns, error));
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" + c.first_line +
                             "', expected '" + header + "'; refusing to append/truncate");
        log_shutdown();
        EXPECT_EQ(slurp(path), c.content);
    }
}

TEST_F(CsvLog, CreatesParentDirectoriesAndReportsOpenFailures) {
    std::string error;
    ASSERT_TRUE(open_log(file("logs/2024/run.csv"), "ravelmon", columns, error)) << error;
    log_shutdown();
    EXPECT_EQ(lines_of(slurp(file("logs/2024/run.csv"))).front(), header);

    EXPECT_FALSE(open_log(dir, "ravelmon", columns, error));
    EXPECT_EQ(error, "cannot open logging file " + dir + ": Is a directory");

    put("plain", "x");
    const std::string under_file = file("plain/run.csv");
    EXPECT_FALSE(open_log(under_file, "ravelmon", columns, error));
    EXPECT_EQ(error, "cannot open logging file " + under_file + ": Not a directory");
}

// A link the user made in a folder everyone writes to (/tmp itself) is
// followed: the log goes where it leads.
TEST_F(CsvLog, OwnLinkInASharedFolderIsFollowed) {
    const std::string link = dir + ".csv";  // beside the folder, in /tmp
    ASSERT_EQ(symlink(file("mine.csv").c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_TRUE(open_log(link, "ravelmon", columns, error)) << error;
    log_shutdown();
    unlink(link.c_str());
    const std::vector<std::string> lines = lines_of(slurp(file("mine.csv")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], header);
}

// A link another user put in a shared folder is refused, and what it
// leads to, a log of ours or a file not there yet, is left alone.
TEST_F(CsvLog, LinkPlantedInASharedFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a link to another user";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(file("private").c_str(), 0755), 0);
    put("private/old.csv", header + "\n");
    for (const char* target : {"private/old.csv", "private/new.csv"}) {
        SCOPED_TRACE(target);
        const std::string link = file("planted.csv");
        ASSERT_EQ(symlink(file(target).c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 4243, 4243), 0);
        std::string error;
        EXPECT_FALSE(open_log(link, "ravelmon", columns, error));
        EXPECT_EQ(error, "cannot open logging file " + link +
                             ": refusing to follow symbolic link " + link +
                             ": another user's link in a folder others can write to");
        log_shutdown();
        unlink(link.c_str());
    }
    EXPECT_EQ(slurp(file("private/old.csv")), header + "\n");
    EXPECT_FALSE(std::filesystem::exists(file("private/new.csv")));
}

// A full disk loses rows but says so once, prefixed with the app name.
TEST_F(CsvLog, WriteFailureIsReportedOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    csv_logger.file = full;
    csv_logger.path = "/dev/full";
    csv_logger.app_name = "ravelmon";
    csv_logger.columns = columns;
    csv_logger.closed = false;

    const std::string captured = file("stderr");
    std::fflush(stderr);
    const int saved = dup(2);
    const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sink, 0);
    dup2(sink, 2);
    close(sink);
    row({"1", "2", "3"});
    row({"4", "5", "6"});
    log_shutdown();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    EXPECT_EQ(slurp(captured),
              "ravelmon: cannot write logging file /dev/full: No space left on device\n");
    EXPECT_TRUE(csv_logger.closed);
}

// A process that ends without calling log_shutdown still gets its
// shutdown row from the logger's teardown.
TEST_F(CsvLog, TeardownAtProcessEndWritesShutdownRow) {
    const std::string path = file("teardown.csv");
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        if (!open_log(path, "ravelmon", columns, error)) _exit(3);
        std::exit(0);  // static teardown runs, no at-exit registration
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> lines = lines_of(slurp(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(20), ",ravelmon,shutdown,,,");
}

// Rows from a sampler-like thread racing the exit path's log_shutdown:
// every line is whole and the shutdown row is the last one.
TEST_F(CsvLog, ConcurrentRowsAndShutdownDoNotInterleave) {
    const std::string path = file("race.csv");
    std::string error;
    ASSERT_TRUE(open_log(path, "ravelmon", columns, error)) << error;
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) row({"1111111", "2222222", "3333333"});
    });
    for (int i = 0; i < 500; ++i) row({"4", "5", "6"});
    log_shutdown();
    writer.join();
    const std::vector<std::string> lines = lines_of(slurp(path));
    ASSERT_GE(lines.size(), 502u);
    EXPECT_EQ(lines.front(), header);
    EXPECT_EQ(lines.back().substr(20), ",ravelmon,shutdown,,,");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string tail = lines[i].substr(20);
        ASSERT_TRUE(tail == ",ravelmon,sample,1111111,2222222,3333333" ||
                    tail == ",ravelmon,sample,4,5,6")
            << lines[i];
    }
}

TEST_F(CsvLog, ReadMeminfoPicksTheThreeFigures) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"typical",
         "MemTotal:       16318480 kB\nMemFree:          734212 kB\n"
         "MemAvailable:    9123456 kB\nBuffers:          100 kB\nSwapTotal: 1 kB\n"
         "SwapFree:        2097148 kB\n",
         {"9123456", "734212", "2097148"}},
        {"no-memavailable", "MemFree: 5 kB\nSwapFree: 6 kB\n", {"0", "5", "6"}},
        {"negative-and-repeat",
         "MemFree: 5 kB\nMemFree: -12 kB\nbroken line\nSwapFree:\n",
         {"0", "-12", "0"}},
        {"similar-keys", "MemAvailableX: 9 kB\nMemFree2: 9 kB\n", {"0", "0", "0"}},
        {"empty", "", {"0", "0", "0"}},
    };
    for (const Case& c : cases) {
        put(c.name, c.content);
        EXPECT_EQ(read_meminfo(file(c.name).c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(read_meminfo(file("missing").c_str()), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(read_meminfo().size(), 3u);
}

}  // namespace
