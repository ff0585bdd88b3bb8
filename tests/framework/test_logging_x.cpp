// SPDX-License-Identifier: MIT
// The program's CSV log on a private Xvfb: its header and rows, the
// shutdown row however the program ends, intervals at both extremes, and
// a foreign header refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/xharness.h"

namespace {

const char* const title = "ravelmon - panecraft";
const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

std::vector<std::string> events_of(const std::string& csv) {
    std::vector<std::string> events;
    for (const std::string& line : xh::lines_of(csv)) {
        if (line == header) continue;
        const std::size_t a = line.find(',');
        const std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        const std::size_t c = b == std::string::npos ? b : line.find(',', b + 1);
        if (c != std::string::npos) events.push_back(line.substr(b + 1, c - b - 1));
    }
    return events;
}

// Polls the file until `done` holds for its content; false at the deadline.
bool wait_for_file(const std::string& path, const std::function<bool(const std::string&)>& done,
                   double timeout_s = 10.0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(xh::read_file(path))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reads what arrives on `fd` (a FIFO's read end opened non-blocking, or a
// terminal's master) into `got` until `done` holds for it; false at the
// deadline or at the end of the stream.
bool read_until(int fd, std::string& got, const std::function<bool(const std::string&)>& done,
                double timeout_s = 10.0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return done(got);
        }
    }
    return true;
}

// A FIFO the test reads, made before the program opens it.
struct Fifo {
    std::string path;
    int reader = -1;
    explicit Fifo(const std::string& where) : path(where) {
        if (mkfifo(path.c_str(), 0600) == 0)
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Fifo() { close_reader(); }
    void close_reader() {
        if (reader >= 0) close(reader);
        reader = -1;
    }
};

// A terminal whose master the test reads. The test holds the other side
// open as well, so that the terminal stays up around the program's own
// open; raw, so that the rows arrive as written.
struct Terminal {
    std::string path;
    int master = -1;
    int held = -1;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        held = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (held >= 0 && tcgetattr(held, &mode) == 0) {
            cfmakeraw(&mode);
            tcsetattr(held, TCSANOW, &mode);
        }
    }
    ~Terminal() {
        if (held >= 0) close(held);
        if (master >= 0) close(master);
    }
};

// A FIFO or a terminal as the log: the program starts at once (the
// header check would wait for a writer or for a line of input), and the
// header and rows reach the reader as they are written, up to the
// shutdown row of a stop.
TEST(LoggingX, FifoOrTerminalGetsTheHeaderAndTheRowsAsTheyCome) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "FIFO");
        xh::Xvfb server;
        ASSERT_TRUE(server.ok());
        xh::TempDir dir;
        Fifo fifo(dir.file("rows.csv"));
        Terminal tty;
        const std::string path = terminal ? tty.path : fifo.path;
        const int reader = terminal ? tty.master : fifo.reader;
        ASSERT_GE(reader, 0);
        ASSERT_FALSE(path.empty());
        xh::AppProcess app(xh::launch_on(server, {"--logging", path, "--interval", "60"}));
        std::string got;
        ASSERT_TRUE(read_until(reader, got, [](const std::string& rows) {
            return events_of(rows).size() >= 1;
        })) << got;
        EXPECT_EQ(xh::lines_of(got).front(), header);
        EXPECT_NE(server.wait_for_window(title), 0u);
        app.send_signal(SIGTERM);
        EXPECT_TRUE(read_until(reader, got, [](const std::string& rows) {
            return events_of(rows).size() >= 2;
        })) << got;
        EXPECT_EQ(app.wait_exit(5.0), 0);
        EXPECT_EQ(events_of(got), (std::vector<std::string>{"sample", "shutdown"}));
    }
}

// Nobody reads the FIFO: refused at once, as a log that cannot be opened.
TEST(LoggingX, FifoWithoutReaderIsRefusedAtOnce) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("nobody.csv");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const xh::RunResult result = xh::run_to_exit(xh::launch_on(server, {"--logging", path}));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "error: cannot open logging file " + path + ": no process is reading the FIFO\n");
}

// The reader goes away: the rows are lost from then on, which is said
// once, and the program goes on (no SIGPIPE) until it is stopped.
TEST(LoggingX, FifoReaderLeavingLosesOnlyTheRows) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    Fifo fifo(dir.file("leaving.csv"));
    ASSERT_GE(fifo.reader, 0);
    xh::AppProcess app(xh::launch_on(server, {"--logging", fifo.path, "--interval", "0.05"}));
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    std::string got;
    ASSERT_TRUE(read_until(fifo.reader, got, [](const std::string& rows) {
        return events_of(rows).size() >= 2;
    })) << got;
    fifo.close_reader();
    const std::string message =
        "ravelmon: cannot write logging file " + fifo.path + ": Broken pipe";
    ASSERT_TRUE(app.wait_for_stderr(message)) << app.err();
    EXPECT_TRUE(xh::sync_with_program(server.display(), window));
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(5.0), 0);
    const std::string& err = app.err();
    EXPECT_EQ(err.find(message), err.rfind(message)) << err;  // said once
}

// A reader that takes nothing, and a FIFO already full: the program still
// starts, and the rows that wait for room hold up neither the window (a
// close request ends the program) nor a stop signal.
TEST(LoggingX, FullFifoHoldsUpNeitherTheStartNorAStop) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "window close");
        xh::Xvfb server;
        ASSERT_TRUE(server.ok());
        xh::TempDir dir;
        Fifo fifo(dir.file("full.csv"));
        ASSERT_GE(fifo.reader, 0);
        const int filler = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        // Byte by byte at the end, so that not even a short row fits.
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        while (write(filler, "x", 1) == 1) {
        }
        ASSERT_EQ(errno, EAGAIN);
        xh::AppProcess app(xh::launch_on(server, {"--logging", fifo.path, "--interval", "0.01"}));
        const Window window = server.wait_for_window(title);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(xh::sync_with_program(server.display(), window));
        if (by_signal) {
            app.send_signal(SIGTERM);
        } else {
            xh::send_wm_delete(server.display(), window);
        }
        EXPECT_EQ(app.wait_exit(5.0), 0);
        close(filler);
    }
}

TEST(LoggingX, InterruptDuringLongWaitEndsWithShutdownRow) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("run.csv");
    xh::AppProcess app(xh::launch_on(server, {"--logging", path, "--interval", "60"}));
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 1;
    })) << xh::read_file(path);
    app.send_signal(SIGINT);
    EXPECT_EQ(app.wait_exit(5.0), 0);  // not the rest of the minute
    const std::vector<std::string> lines = xh::lines_of(xh::read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(events_of(xh::read_file(path)), (std::vector<std::string>{"sample", "shutdown"}));
    EXPECT_EQ(lines[2].substr(20), ",ravelmon,shutdown,,,");
}

// Closing the window while the sampler thread runs ends the program with
// status 0, and the log with its shutdown row, written once.
TEST(LoggingX, WindowCloseEndsTheLogWithOneShutdownRow) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("close.csv");
    xh::AppProcess app(xh::launch_on(server, {"--logging", path, "--interval", "60"}));
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 1;
    })) << xh::read_file(path);
    xh::send_wm_delete(server.display(), window);
    EXPECT_EQ(app.wait_exit(5.0), 0);
    EXPECT_EQ(events_of(xh::read_file(path)), (std::vector<std::string>{"sample", "shutdown"}));
}

// With standard output a pipe whose reader has gone (`ravelmon | head -1`
// once head has left), each report is a failed write and nothing more:
// the window goes on and so does the log, which ends with its shutdown row.
TEST(LoggingX, StdoutReaderGoneOnlyFailsTheWrites) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string path = dir.file("piped.csv");
    xh::LaunchOptions options = xh::launch_on(server, {"--logging", path, "--interval", "0.1"});
    options.stdout_reader_gone = true;
    xh::AppProcess app(options);
    const Window window = server.wait_for_window(title);
    ASSERT_NE(window, 0u);
    // Rows go on being written; the start-up report, written before the
    // close below is handled, did not end the program.
    ASSERT_TRUE(wait_for_file(path, [](const std::string& csv) {
        return events_of(csv).size() >= 3;
    })) << xh::read_file(path);
    xh::send_wm_delete(server.display(), window);
    EXPECT_EQ(app.wait_exit(), 0);
    const std::vector<std::string> events = events_of(xh::read_file(path));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "shutdown");
}

// At both ends of --interval the thread sleeps between rows: an infinite
// or huge interval means no row after the first, a vanishing one at most
// a row per millisecond of its clock. The runs share one server; a busy
// loop would take a core each (it used to take 3.2 s of CPU in 3 s).
TEST(LoggingX, ExtremeIntervalsSleepBetweenRows) {
    struct Case {
        const char* interval;
        bool huge;
    };
    const Case cases[] = {{"inf", true}, {"1e300", true}, {"4.9e-324", false}, {"1e-9", false}};
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point launched = Clock::now();
    std::vector<std::unique_ptr<xh::AppProcess>> apps;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(dir.file(std::string("interval-") + c.interval + ".csv"));
        apps.push_back(std::make_unique<xh::AppProcess>(
            xh::launch_on(server, {"--logging", paths.back(), "--interval", c.interval})));
    }
    std::vector<double> cpu_before;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        ASSERT_TRUE(wait_for_file(paths[i], [](const std::string& csv) {
            return !events_of(csv).empty();
        })) << cases[i].interval;
        cpu_before.push_back(apps[i]->cpu_seconds());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the span measured
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const double cpu = apps[i]->cpu_seconds() - cpu_before[i];
        EXPECT_LT(cpu, 0.5) << "--interval " << cases[i].interval << ": CPU seconds in 2 s";
    }
    for (const auto& app : apps) app->send_signal(SIGTERM);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(apps[i]->wait_exit(), 0) << cases[i].interval;
    }
    // Every row was written within this time since the launch.
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
    for (std::size_t i = 0; i < apps.size(); ++i) {
        std::vector<std::string> events = events_of(xh::read_file(paths[i]));
        ASSERT_FALSE(events.empty()) << cases[i].interval;
        EXPECT_EQ(events.back(), "shutdown") << cases[i].interval;
        events.pop_back();
        if (cases[i].huge) {
            EXPECT_EQ(events, std::vector<std::string>{"sample"}) << cases[i].interval;
        } else {
            EXPECT_GE(events.size(), 2u) << cases[i].interval;
            EXPECT_LE(static_cast<double>(events.size()), elapsed_ms + 1) << cases[i].interval;
        }
    }
}

// When the sampler thread cannot be created (the user's process limit is
// reached), nothing would write the rows, take the screenshot or act on a
// stop signal: the program says so once and ends with status 1.
TEST(LoggingX, SamplerThreadThatCannotStartEndsWithStatusOne) {
    XH_REQUIRE_UNPRIVILEGED();
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // for the limited user
    const std::string csv = dir.file("limited.csv");
    const std::string png = dir.file("limited.png");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--screenshot", png}, {"--logging", csv}}) {
        xh::LaunchOptions options = xh::launch_on(server, args);
        options.unprivileged = true;
        options.max_processes = 1;
        // In a sanitizer build the leak check at exit needs a thread of
        // its own, which the limit forbids.
        options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        const xh::RunResult result = xh::run_to_exit(options);
        EXPECT_EQ(result.status, 1) << args[0];
        const std::string err = xh::without_slabinfo_reason(result.err);
        EXPECT_EQ(err.rfind("error: cannot start the sampler thread: ", 0), 0u)
            << args[0] << ": " << result.err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(xh::path_exists(png));
    // The log was opened before the thread was due to start; it is closed
    // as on any other end.
    EXPECT_EQ(events_of(xh::read_file(csv)), std::vector<std::string>{"shutdown"});
}

// Interval 0.5 with a screenshot: rows at 0, 0.5, 1.0 and 1.5 s, none at
// 2.0 where the screenshot ends the run, then the shutdown row.
TEST(LoggingX, HalfSecondTimelineWithScreenshot) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string csv = dir.file("timeline.csv");
    const std::string png = dir.file("timeline.png");
    xh::AppProcess app(
        xh::launch_on(server, {"--logging", csv, "--interval", "0.5", "--screenshot", png}));
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(events_of(xh::read_file(csv)),
              (std::vector<std::string>{"sample", "sample", "sample", "sample", "shutdown"}));
    EXPECT_TRUE(xh::path_exists(png));
}

TEST(LoggingX, ForeignHeaderIsRefusedWithStatusTwo) {
    xh::Xvfb server;
    ASSERT_TRUE(server.ok());
    xh::TempDir dir;
    const std::string content = "timestamp,app,event,cpu_pct\n";
    const std::string path = dir.write("other.csv", content);
    const xh::RunResult result = xh::run_to_exit(xh::launch_on(server, {"--logging", path}));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: logging file " + path +
                              " exists with different header 'timestamp,app,event,cpu_pct', "
                              "expected '" +
                              header + "'; refusing to append/truncate\n");
    EXPECT_EQ(xh::read_file(path), content);
}

}  // namespace
