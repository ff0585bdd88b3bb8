// SPDX-License-Identifier: MIT
#include "harness/xharness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

// Starts a virtual X server and the program under test as child processes, then drives and
// observes them for googletest cases. Launch options become a command line and an environment;
// after the fork, output comes back through pipes that are drained whenever a caller waits or asks
// for text. The X helpers inject input through XTEST, send client messages, and compare pixels
// read back from windows. A server must be up and its window found before those helpers have a
// target. Waiting is bounded by steady-clock deadlines, and the destructors kill and reap whatever
// still runs.
extern char** environ;

namespace xh {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps a timeout from stretching or shrinking when the wall clock is set.
// Fractions survive down to a microsecond: 0.25 becomes 250000 microseconds.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Never negative, because poll() takes a negative timeout as "wait for ever". Fractions of a
// millisecond are cut off, so with 0.7 ms left the answer is already 0, which the waiting loops
// take as expired.
int millis_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The pointers lead into the strings of words, so words must outlive the result and stay unchanged
// until exec. The closing null is how execvp finds the end.
std::vector<char*> to_argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// The child's environment: ours without BRAMBLE_* (tests state every
// variable they rely on), DISPLAY as asked, plus the overrides.
void prepare_child_environment(const LaunchOptions& options) {
    // Names are gathered first and unset afterwards: unsetenv rearranges environ, and doing it
    // during the walk could skip entries.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "BRAMBLE_", 8) == 0) {
            const char* eq = std::strchr(*e, '=');
            // The name is what stands before the equals sign: "BRAMBLE_X=1" has it at offset 9 and
            // gives "BRAMBLE_X".
            names.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
        }
    }
    for (const std::string& n : names) unsetenv(n.c_str());
    for (const std::string& n : options.unset_env) unsetenv(n.c_str());
    if (options.display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", options.display.c_str(), 1);
    }
    // Overrides come last and so win over everything above: an entry here can bring back a
    // BRAMBLE_ variable, a name from unset_env or DISPLAY itself.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
}

// A namespace of the run's own with another file over /proc/slabinfo:
// the fixture, or (empty) one of mode 0, which only a process with
// capabilities reads. Root unshares its mount namespace; an ordinary user
// a user namespace too, in which it is root and may mount, and that root
// passes no capability on to the program, which so has the user's own
// rights.
std::vector<std::string> private_slabinfo(const std::string& fixture) {
    // The result is a prefix: the caller appends the program and its arguments, which the shell
    // sees as "$@". Private propagation keeps the bind mount from showing outside this namespace.
    std::vector<std::string> cmd = {"unshare", "--mount", "--propagation", "private"};
    // Inserted right behind the word unshare, since these are its own options and must precede the
    // sh command.
    if (!is_root()) cmd.insert(cmd.begin() + 1, {"--user", "--map-root-user"});
    cmd.emplace_back("sh");
    cmd.emplace_back("-c");
    if (fixture.empty()) {
        // The file goes once it is mounted, and also when the mount fails.
        cmd.emplace_back(
            "f=$(mktemp) && chmod 0 \"$f\" && mount --bind \"$f\" /proc/slabinfo; s=$?; "
            "rm -f \"$f\"; [ \"$s\" = 0 ] && exec \"$@\"");
        // The first word after the script becomes $0, not part of "$@". Without this filler the
        // first word of the appended command would be swallowed.
        cmd.emplace_back("sh");
    } else {
        // Here $0 carries the fixture's path, which needs no quoting into the script that way. The
        // exec replaces the shell, so the program keeps the pid that fork returned.
        cmd.emplace_back("mount --bind \"$0\" /proc/slabinfo && exec \"$@\"");
        cmd.push_back(fixture);
    }
    if (!is_root()) {
        // Runs inside the namespace after the mount is made, since the mount needs the
        // capabilities dropped here. The closing "--" ends setpriv's options, so those of the
        // appended program are left alone.
        for (const char* w : {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"})
            cmd.emplace_back(w);
    }
    return cmd;
}

bool slabinfo_readable() {
    // Opening the file asks the kernel the exact question, with the effective rights of this
    // process, instead of judging by mode bits.
    const int fd = open("/proc/slabinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// An ordinary user who may read the real file (a group given read
// access) is kept from it by a file it may not read.
bool needs_unreadable_stand_in(const LaunchOptions& options) {
    // Root is left out because build_command gives it another uid instead. A fixture already
    // covers the file, and a user who cannot read it has nothing to be kept from.
    return options.unprivileged && options.slabinfo_fixture.empty() && !is_root() &&
           slabinfo_readable();
}

// The command line: the binary, behind setpriv for root's unprivileged
// run, behind a namespace of its own with the fixture over /proc/slabinfo.
std::vector<std::string> build_command(const LaunchOptions& options) {
    // Each wrapper execs the next, so the order is the order of effects: mount while the rights
    // are there, then the process limit, then the change of user. Root's unprivileged run with
    // fixture /tmp/f reads: unshare ... sh -c SCRIPT /tmp/f setpriv --reuid=65534 --regid=65534
    // --clear-groups -- BINARY ARGS. The pid from fork ends up being the program's own, which
    // signals and cpu_seconds rely on.
    std::vector<std::string> cmd;
    if (!options.slabinfo_fixture.empty() || needs_unreadable_stand_in(options))
        cmd = private_slabinfo(options.slabinfo_fixture);
    if (options.max_processes > 0) {
        cmd.emplace_back("prlimit");
        cmd.push_back("--nproc=" + std::to_string(options.max_processes));
        cmd.emplace_back("--");
    }
    // An ordinary user is unprivileged already; only root changes user.
    if (options.unprivileged && is_root()) {
        // The kernel counts processes per user for this limit. A limited run therefore takes
        // limited_uid, so that processes running as 65534 do not use up its allowance.
        const std::string id = std::to_string(options.max_processes > 0 ? limited_uid : 65534);
        for (const std::string& w : {std::string("setpriv"), "--reuid=" + id, "--regid=" + id,
                                     std::string("--clear-groups"), std::string("--")}) {
            cmd.push_back(w);
        }
    }
    cmd.push_back(options.binary.empty() ? std::string(RAVELMON_BINARY) : options.binary);
    for (const std::string& a : options.args) cmd.push_back(a);
    return cmd;
}

// Runs a command with nothing on standard input and output: its status
// and its standard error.
std::pair<int, std::string> run_quietly(std::vector<std::string> words) {
    // The words come by value because to_argv needs strings it may point into as mutable. The
    // status is the exit code, 128 plus the signal number for a killed command (SIGKILL, 9, gives
    // 137), 127 when exec fails, and -1 when no child could be run.
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        // dup2 clears close-on-exec on the copy, so descriptor 2 survives the exec while both
        // original pipe ends close by themselves.
        dup2(err_pipe[1], 2);
        std::vector<char*> argv = to_argv(words);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the read loop below would never see end of
    // file.
    close(err_pipe[1]);
    std::string err;
    char buffer[512];
    // Reading to the end comes before waitpid: a command that writes more than the pipe holds
    // would otherwise block, and both sides would wait for each other. After a failed fork no
    // writer is left and the loop ends at once.
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "fork failed"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// Drains fd until it would block, so the descriptor has to be non-blocking already. True means the
// stream is still open; on end of file fd is closed and set to -1, the mark by which pump and the
// waits recognise a finished stream.
bool read_available(int& fd, std::string& into) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        close(fd);  // end of file or a hard error: the stream is done
        fd = -1;
        return false;
    }
}

// Counts finished lines, each once however often the needle is in it. A tail without its newline
// is left out, as the rest may still be on its way: "a\nba\na" holds "a" in 2 lines, not 3.
int count_lines_with(const std::string& text, const std::string& needle) {
    int count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return count;
        if (std::string_view(text).substr(start, end - start).find(needle) !=
            std::string_view::npos) {
            ++count;
        }
        start = end + 1;
    }
}

// Xlib's default handler ends the whole test process on a protocol error; installing this one lets
// such an error pass.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Writes into the pipe until it holds no more; answers the bytes written.
// The end is left blocking, as the program will find it.
std::size_t fill_pipe(int fd) {
    // O_NONBLOCK belongs to the open pipe end, which the child inherits, so the old flags are kept
    // here and put back at the end.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    const std::string chunk(4096, '#');
    // Two passes are needed: a small write to a pipe goes in whole or not at all, so 4096 bytes
    // may be refused while some room remains. Single bytes then use up that rest.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (;;) {
            const ssize_t n = write(fd, chunk.data(), size);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }
    fcntl(fd, F_SETFL, flags);
    return total;
}

// A case labelled unit runs with RAVEL_UNIT_TEST set (see the tests'
// CMakeLists): one that starts a server or the program is mislabelled,
// and `ctest -L unit` would no longer mean "no X server".
void refuse_in_unit_case(const char* what) {
    // The failure is recorded without stopping the case: the constructor that called goes on and
    // starts its process.
    if (std::getenv("RAVEL_UNIT_TEST") != nullptr) {
        ADD_FAILURE() << "a case labelled unit starts " << what
                      << "; list it under X_CASES or label its binary x";
    }
}

}  // namespace

// The effective uid counts, since that is what decides whether mounting and changing user are
// permitted.
bool is_root() { return geteuid() == 0; }

const std::string& fixture_refused() {
    // The static runs the probe once per test process, and later calls return the same text. An
    // empty string means fixtures work.
    static const std::string why = [] {
        // The probe goes through the same prefix as a true run, so a failure of unshare, the mount
        // or setpriv shows up here, before a case depends on them.
        std::vector<std::string> probe = private_slabinfo("");
        probe.emplace_back("true");
        const auto [status, err] = run_quietly(probe);
        if (status == 0) return std::string();
        std::string reason = is_root() ? "a /proc/slabinfo fixture needs a mount namespace of "
                                         "the test's own, and `unshare --mount` fails here"
                                       : "a /proc/slabinfo fixture needs root or a user and "
                                         "mount namespace of the test's own, and `unshare "
                                         "--user --map-root-user --mount` fails here";
        // Only the first line of the tool's complaint is quoted; without a newline find gives npos
        // and substr takes the whole text.
        const std::string first = err.substr(0, err.find('\n'));
        if (!first.empty()) reason += ": " + first;
        return reason;
    }();
    return why;
}

std::string unprivileged_refused() {
    // Follows needs_unreadable_stand_in: root changes uid and a user without access needs nothing,
    // so neither depends on a namespace. An empty answer means unprivileged runs are possible.
    if (is_root() || !slabinfo_readable()) return "";
    const std::string& why = fixture_refused();
    if (why.empty()) return "";
    return "this user may read /proc/slabinfo, and a run kept from it needs a namespace: " + why;
}

// ---------------------------------------------------------------- Xvfb

Xvfb::Xvfb(int width, int height, int depth) {
    refuse_in_unit_case("an X server");
    int fds[2];
    // Plain pipe() instead of pipe2 with O_CLOEXEC: the write end must stay open across exec, as
    // its number is handed to Xvfb as -displayfd.
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // In a process group of its own the server does not receive signals meant for the test's
        // group, such as Ctrl-C at the terminal.
        setpgid(0, 0);
        const std::string screen =
            std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
        std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                          "-screen",   "0",          screen,
                                          "-nolisten", "tcp",        "-noreset"};
        std::vector<char*> argv = to_argv(words);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a server that dies during startup gives end of file at
    // once instead of costing the full 20 seconds.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = deadline_after(20.0);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, millis_until(deadline)) <= 0) break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    // Without a number there is no connection, but pid_ stays set, so the destructor still stops
    // the process. Otherwise "99" followed by a newline gives the name ":99".
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ != nullptr) {
        // Selected on the root before any program is launched on this display: the server then
        // queues a MapNotify here for each top-level window, which is what wait_for_window reads.
        // The XSync makes sure the selection is in force on return.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
}

// Xvfb now and then catches a SIGTERM and goes on serving (seen when
// it arrives while the server resets after its last client), so a
// server that has not gone within two seconds is killed outright.
static void stop_server(pid_t pid) {
    // waitpid with WNOHANG gives 0 while the child lives; the pid (reaped) or -1 (nothing to wait
    // for) ends the loop. The empty poll is a 10 ms sleep between looks.
    kill(pid, SIGTERM);
    const auto deadline = deadline_after(2.0);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        poll(nullptr, 0, 10);
    }
}

Xvfb::~Xvfb() {
    // The connection closes while the server still runs, because Xlib treats a lost connection as
    // fatal and exits the process.
    if (display_ != nullptr) XCloseDisplay(display_);
    // The test for a positive pid matters: kill with -1, the value after a failed fork or
    // kill_server, would signal every process the user may reach.
    if (pid_ > 0) stop_server(pid_);
}

void Xvfb::kill_server() {
    if (pid_ <= 0) return;
    // Our own connection goes first, while it can still be closed in
    // order; a broken one could only be abandoned.
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Together with the null display_ this makes a second call, and the destructor later, do
    // nothing.
    pid_ = -1;
}

Window Xvfb::wait_for_window(const std::string& title, double timeout_s) {
    if (display_ == nullptr) return 0;
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        // Events already read into Xlib's queue no longer show on the socket, so the queue is
        // emptied before each poll. The first round thus also finds a window mapped before the
        // call. Events passed over are gone: a later call will not find a window that this one
        // skipped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify) continue;
            char* name = nullptr;
            const Window w = event.xmap.window;
            // The title is read once, when the MapNotify is handled, and has to match in full. A
            // window named only after that is not recognised.
            if (XFetchName(display_, w, &name) && name != nullptr) {
                const bool match = title == name;
                XFree(name);
                if (match) return w;
            }
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        const int wait = millis_until(deadline);
        // Zero stands for a timeout, a failed poll or a missing connection alike.
        if (wait == 0 || poll(&p, 1, wait) <= 0) return 0;
    }
}

// ---------------------------------------------------------- AppProcess

AppProcess::AppProcess(const LaunchOptions& options) {
    refuse_in_unit_case("the program");
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    if (options.stdout_reader_gone) {
        // With no reader left, the program's writes to standard output fail with EPIPE or raise
        // SIGPIPE. The -1 carries over into out_fd_, so the stream counts as finished from the
        // start.
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    // Filled before the fork, so the program finds standard error full from its first write. The
    // count kept in err_filler_ lets pump remove these bytes again.
    if (options.stderr_full) err_filler_ = fill_pipe(err_pipe[1]);
    std::vector<std::string> words = build_command(options);
    pid_ = fork();
    if (pid_ == 0) {
        // The child leads its own group, which lets the destructor kill it along with any
        // descendants that stayed in the group.
        setpgid(0, 0);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Comes after the dup2 calls, so an entry of 0, 1 or 2 really leaves that standard stream
        // closed for the program.
        for (int fd : options.closed_fds) close(fd);
        // Status 126 tells a failed chdir from a failed exec, which gives 127; both reach the test
        // through wait_exit.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        prepare_child_environment(options);
        std::vector<char*> argv = to_argv(words);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // End of file on the read ends depends on this: while the parent held a write end, the streams
    // would never finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // read_available needs this to stop when nothing more is there. It touches the read ends
    // alone; the program's write ends stay blocking.
    if (out_fd_ >= 0) fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

AppProcess::~AppProcess() {
    // A child already reaped is not signalled, because its pid may meanwhile belong to another
    // process. The negative pid addresses the whole group.
    if (pid_ > 0 && !exited_) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool AppProcess::pump(double timeout_s) {
    // Moves what has arrived into out_ and err_, waiting at most timeout_s for something to come.
    // False means both streams are finished.
    pollfd p[2];
    int n = 0;
    if (out_fd_ >= 0) p[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) p[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    const int ready = poll(p, static_cast<nfds_t>(n), static_cast<int>(timeout_s * 1000));
    if (ready > 0) {
        // Both streams are read whichever one woke the poll: they do not block, and a hang-up must
        // be read too for the descriptor to become -1.
        if (out_fd_ >= 0) read_available(out_fd_, out_);
        if (err_fd_ >= 0) read_available(err_fd_, err_);
        // The filler precedes anything the program wrote, so it is cut from the front, possibly in
        // portions. With 65536 bytes of filler and 40000 read so far, all 40000 go and 25536
        // remain to be cut.
        const std::size_t filler = std::min(err_filler_, err_.size());
        err_.erase(0, filler);
        err_filler_ -= filler;
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool AppProcess::wait_line(const std::string& needle, bool on_stdout, double timeout_s, int skip) {
    const auto deadline = deadline_after(timeout_s);
    pump(0);  // what is written already counts, also with no time to wait
    for (;;) {
        // skip is the number of matching lines to pass over: 0 is content with the first, 1 needs
        // a second. The whole collected text is counted each time, so lines from before the call
        // are included.
        if (count_lines_with(on_stdout ? out_ : err_, needle) > skip) return true;
        const int fd = on_stdout ? out_fd_ : err_fd_;
        const int wait = millis_until(deadline);
        // Checked after the count, so a line that came just before the stream closed is still
        // found.
        if (fd < 0 || wait == 0) return false;
        pump(wait / 1000.0);
    }
}

bool AppProcess::wait_for_stdout(const std::string& needle, double timeout_s, int skip) {
    return wait_line(needle, true, timeout_s, skip);
}

bool AppProcess::wait_for_stderr(const std::string& needle, double timeout_s, int skip) {
    return wait_line(needle, false, timeout_s, skip);
}

const std::string& AppProcess::out() {
    // The returned reference is to the live buffer, which grows with later calls that pump; take a
    // copy to compare before and after.
    pump(0);
    return out_;
}

void AppProcess::discard_out() {
    // Pumps first, so output already in the pipe is dropped too. Counting for wait_for_stdout then
    // begins anew.
    pump(0);
    out_.clear();
}

const std::string& AppProcess::err() {
    pump(0);
    return err_;
}

int AppProcess::wait_exit(double timeout_s) {
    if (exited_) return status_;
    if (pid_ <= 0) return -1;
    const auto deadline = deadline_after(timeout_s);
    // The pipes close when the process (and anything it left) ends.
    while ((out_fd_ >= 0 || err_fd_ >= 0) && millis_until(deadline) > 0) {
        // Reading goes on during the wait, or a program with more output than the pipe holds would
        // block and never exit.
        pump(millis_until(deadline) / 1000.0);
    }
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // On timeout the process is left running, and the call may be repeated. After a success
        // exited_ and status_ answer instead, as a child can be reaped only once.
        if (r < 0 || millis_until(deadline) == 0) return -1;
        if (out_fd_ >= 0 || err_fd_ >= 0) {
            pump(0.005);
        } else {
            usleep(2000);  // pipes closed, the process is on its way out
        }
    }
}

int AppProcess::wait_exit_unread(double timeout_s) {
    if (exited_) return status_;
    if (pid_ <= 0) return -1;
    // Unlike wait_exit this never pumps, so a pipe that is full stays full. It shows whether the
    // program can end while nobody reads its output.
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (r < 0 || millis_until(deadline) == 0) return -1;
        usleep(2000);
    }
}

void AppProcess::send_signal(int signal_number) {
    // Goes to the program alone, not to its group as in the destructor.
    if (pid_ > 0 && !exited_) kill(pid_, signal_number);
}

double AppProcess::cpu_seconds() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // Fields after the command name, which is in parentheses and may hold
    // spaces: state is field 3, utime and stime are fields 14 and 15.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    // The text after the parenthesis begins with field 3, hence the loop's starting index. Times
    // are in clock ticks: utime 150 and stime 50 at 100 ticks a second make 2.0 seconds.
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

RunResult run_to_exit(const LaunchOptions& options, double timeout_s) {
    AppProcess process(options);
    RunResult result;
    // After a timeout the status is -1 and the texts hold what came until then; the process is
    // killed when it goes out of scope on return.
    result.status = process.wait_exit(timeout_s);
    result.out = process.out();
    result.err = process.err();
    return result;
}

// ----------------------------------------------------------------- X

::testing::AssertionResult shows_text(Display* display, Window window, XFontStruct* font, int x,
                                      int baseline, std::string_view text, std::uint32_t color) {
    if (font == nullptr) return ::testing::AssertionFailure() << "no font";
    // Draws the text with the same font into an off-screen pixmap and compares that with the
    // window pixel by pixel. The background may have any colour but the text's own.
    const int w = XTextWidth(font, text.data(), int(text.size()));
    const int h = font->ascent + font->descent;
    if (w <= 0) return ::testing::AssertionFailure() << "empty text";
    Pixmap ref = XCreatePixmap(display, window, unsigned(w), unsigned(h),
                               unsigned(DefaultDepth(display, DefaultScreen(display))));
    GC ref_gc = XCreateGC(display, ref, 0, nullptr);
    XSetForeground(display, ref_gc, 0);
    XFillRectangle(display, ref, ref_gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(display, ref_gc, 0xFFFFFF);
    XSetFont(display, ref_gc, font->fid);
    XDrawString(display, ref, ref_gc, 0, font->ascent, text.data(), int(text.size()));
    XImage* want = XGetImage(display, ref, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    // The baseline is turned into the top edge: with ascent 11, descent 2 and baseline 20, the 13
    // rows from 9 to 21 are compared.
    XImage* got = XGetImage(display, window, x, baseline - font->ascent, unsigned(w), unsigned(h),
                            AllPlanes, ZPixmap);
    XFreeGC(display, ref_gc);
    XFreePixmap(display, ref);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (want == nullptr || got == nullptr) result = ::testing::AssertionFailure() << "no image";
    int ink = 0;
    for (int j = 0; j < h && result; ++j) {
        for (int i = 0; i < w; ++i) {
            const bool inked = (XGetPixel(want, i, j) & 0xFFFFFF) != 0;
            const std::uint32_t shown = std::uint32_t(XGetPixel(got, i, j)) & 0xFFFFFF;
            ink += inked;
            // Wrong in both directions: ink missing where the reference has it, and the text
            // colour showing where it has none. The second catches other or extra glyphs.
            if (inked != (shown == color)) {
                result = ::testing::AssertionFailure()
                         << "\"" << text << "\" at " << x << "," << baseline << ": pixel " << i
                         << "," << j << " is " << std::hex << shown
                         << (inked ? ", want ink" : ", want none");
                break;
            }
        }
    }
    if (want) XDestroyImage(want);
    if (got) XDestroyImage(got);
    // A text of blanks would match any area free of the colour and prove nothing, so it counts as
    // a failure.
    if (result && ink == 0) return ::testing::AssertionFailure() << "no ink in \"" << text << "\"";
    return result;
}

void send_expose(Display* display, Window window, int x, int y, int width, int height, int count) {
    // Only the event is sent; the window's contents stay as they are. By X convention count is the
    // number of Expose events still to follow, so 0 marks the last of a series.
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.window = window;
    e.xexpose.x = x;
    e.xexpose.y = y;
    e.xexpose.width = width;
    e.xexpose.height = height;
    e.xexpose.count = count;
    XSendEvent(display, window, False, ExposureMask, &e);
    XFlush(display);
}

void send_wm_delete(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // A window manager asks a window to close in this form, with the atom for deletion as the
    // first data item. An empty event mask directs it to the client that created the window.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The program may have ended on its own (its screenshot taken) and
    // taken the window with it: a BadWindow then is no fault of the test.
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
    XSendEvent(display, window, False, NoEventMask, &event);
    // Errors arrive asynchronously. This round trip brings in those of the send while they are
    // still ignored; the XSync before the switch left earlier errors to the previous handler.
    XSync(display, False);
    XSetErrorHandler(previous);
}

// ------------------------------------------------------------ sync

namespace {

// Passed through XCheckIfEvent's untyped argument to is_sync_answer.
struct SyncAnswer {
    Window window;
    Atom property;
};

Bool is_sync_answer(Display*, XEvent* event, XPointer arg) {
    const auto* want = reinterpret_cast<const SyncAnswer*>(arg);
    // Deleting the property also raises PropertyNotify, so the state must say that a new value was
    // set.
    return event->type == PropertyNotify && event->xproperty.window == want->window &&
           event->xproperty.atom == want->property && event->xproperty.state == PropertyNewValue;
}

// The number the window's sync property holds; -1 without one.
long sync_property(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr && format == 32 && items == 1) {
        // Xlib hands out format 32 items as an array of long, also where long has 64 bits, so the
        // cast is to long and not to a 32-bit type.
        value = *reinterpret_cast<long*>(data);
    }
    // Freed apart from the check above, since Xlib may return a buffer even when type or format
    // did not fit.
    if (data != nullptr) XFree(data);
    return value;
}

// Errors about a window that went away end nothing here: the sync then
// goes unanswered and the caller sees false.
int note_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool sync_with_program(Display* display, Window window, double timeout_s) {
    // The number goes out in a client message, and the answer is the same number in a property on
    // the window. The counter is shared by all windows of the test process, so no two syncs use
    // the same number.
    static long last_number = 0;
    const long number = ++last_number;
    const Atom property = XInternAtom(display, "_RAVELMON_SYNC", False);
    const XErrorHandler previous = XSetErrorHandler(note_x_error);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {  // the window is gone
        XSetErrorHandler(previous);
        return false;
    }
    // XSelectInput replaces this client's mask, so the bits already selected are passed along. It
    // happens before the message is sent, or a quick answer could go unnoticed.
    if ((attributes.your_event_mask & PropertyChangeMask) == 0) {
        XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
    }
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = property;
    message.xclient.format = 32;
    message.xclient.data.l[0] = number;
    // No event mask: the message goes to the client that made the window.
    XSendEvent(display, window, False, NoEventMask, &message);
    XFlush(display);

    SyncAnswer want{window, property};
    const auto deadline = deadline_after(timeout_s);
    bool answered = false;
    while (!answered) {
        XEvent event;
        // Events that do not match stay queued, so a MapNotify arriving meanwhile is still there
        // for wait_for_window.
        if (XCheckIfEvent(display, &event, is_sync_answer, reinterpret_cast<XPointer>(&want))) {
            // An earlier sync's late answer reads as an older number.
            answered = sync_property(display, window, property) == number;
            continue;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        const int wait = millis_until(deadline);
        if (wait == 0 || poll(&p, 1, wait) <= 0) break;
    }
    // Collects outstanding errors before the previous handler returns, which might end the process
    // over them.
    XSync(display, False);
    XSetErrorHandler(previous);
    return answered;
}

// ----------------------------------------------------------- XTEST

void move_pointer(Display* display, Window window, int x, int y) {
    int root_x = 0, root_y = 0;
    Window child = 0;
    // XTEST moves the pointer in root coordinates: for a window whose origin is at 100,50 the
    // point 5,7 becomes 105,57. The last argument of the XTEST calls is a delay, and CurrentTime
    // is 0, so the event happens at once.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XFlush(display);
}

void press_button(Display* display, int button) {
    // Acts wherever the pointer is, and the button stays down until release_button; moving in
    // between makes a drag.
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
    XFlush(display);
}

void release_button(Display* display, int button) {
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    XFlush(display);
}

void click(Display* display, Window window, int x, int y, int button) {
    // The move has to come first, as a button event carries no position of its own.
    move_pointer(display, window, x, y);
    press_button(display, button);
    release_button(display, button);
}

namespace {

void press_keysym(Display* display, KeySym keysym) {
    // Queues the key events without flushing; press_key and type_text flush after their last key.
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) {
        ADD_FAILURE() << "no key for keysym 0x" << std::hex << keysym;
        return;
    }
    // Shift is needed when the keysym is on the key's second level only. For "A" the key gives "a"
    // plain and "A" shifted, so Shift is held around the press; for "a" it is not.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
                         XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

}  // namespace

void press_key(Display* display, const std::string& keysym_name) {
    // Takes X's names without the XK_ prefix, such as "Return". An unknown name fails the case and
    // sends nothing.
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    if (keysym == NoSymbol) {
        ADD_FAILURE() << "no keysym named " << keysym_name;
        return;
    }
    press_keysym(display, keysym);
    XFlush(display);
}

void type_text(Display* display, const std::string& text) {
    // Printable ASCII are their own Latin-1 keysyms.
    for (const char c : text)
        press_keysym(display, static_cast<KeySym>(static_cast<unsigned char>(c)));
    XFlush(display);
}

Window map_cover(Display* other, int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    // A window manager leaves such a window alone, so it appears exactly where asked.
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(other, DefaultRootWindow(other), x, y,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
    XMapWindow(other, cover);
    // On return the server has handled the mapping, so the area is covered already. The window
    // lasts until the caller destroys it or closes the connection it was made on.
    XSync(other, False);
    return cover;
}

std::uint32_t window_pixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // No colour collides with this value, since a colour fills at most 24 bits.
    if (image == nullptr) return 0xFFFFFFFFu;
    const unsigned long p = XGetPixel(image, 0, 0);
    auto channel = [p](unsigned long mask) -> std::uint32_t {
        // A mask of zero has no lowest bit, and the search below would not end.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        // Shifts the channel down to bit 0: mask 0xFF00 on pixel 0x123456 gives shift 8 and the
        // value 0x34.
        return static_cast<std::uint32_t>(((p & mask) >> shift) & 0xFFu);
    };
    const std::uint32_t rgb = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
                              channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
}

std::vector<std::uint32_t> window_pixels(Display* display, Window window, int x, int y, int width,
                                         int height) {
    // Pixels go row by row, so column c of row r is at r * width + c, the layout first_difference
    // expects. An image that cannot be read gives an empty vector.
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
}

std::string first_difference(const std::vector<std::uint32_t>& got,
                             const std::vector<std::uint32_t>& want, int width) {
    // An empty answer means equal. Unequal sizes are caught first, so the loop can index both
    // vectors alike.
    if (got.size() != want.size()) return "sizes differ";
    for (std::size_t p = 0; p < got.size(); ++p) {
        if (got[p] == want[p]) continue;
        char text[96];
        // The index is split into column and row: with width 100, pixel 205 is reported at 5,2.
        std::snprintf(text, sizeof text, "first at %zu,%zu: %06x want %06x", p % std::size_t(width),
                      p / std::size_t(width), got[p], want[p]);
        return text;
    }
    return "";
}

// ------------------------------------------------------------- files

TempDir::TempDir() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/ravelmon-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        path_ = pattern;
        // mkdtemp creates the directory with mode 0700, which would shut out another uid.
        chmod(path_.c_str(), 0755);  // reachable for the unprivileged runs
    }
}

TempDir::~TempDir() {
    // The path is empty when the directory could not be made, and then there is nothing to remove.
    // The error_code overload reports a failed removal without throwing out of the destructor.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string path = file(name);
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the path is returned. A file of that name is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copies until end of file instead of asking for the size, which /proc files report as 0. A
    // file that cannot be opened gives an empty string, just like an empty file.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Newlines are dropped, blank lines kept: "a\n\nb\n" gives "a", "" and "b", with no extra
    // entry for the final newline.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string without_slabinfo_reason(const std::string& err) {
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        // One past the newline, or the end of the text when the last line has none. In "ab\ncd"
        // the ends are 3 and then min(npos, 4) + 1 = 5. The loop runs only for non-empty text, so
        // size() - 1 does not wrap.
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string_view line = std::string_view(err).substr(start, end - start);
        // rfind from position 0 can match only at the start, so a line that merely quotes the
        // message further in is kept.
        if (line.rfind("ravelmon: cannot read /proc/slabinfo: ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

LaunchOptions launch_on(const Xvfb& server, std::vector<std::string> args) {
    // Other options keep their defaults; callers may change them before launching.
    LaunchOptions options;
    options.display = server.name();
    options.args = std::move(args);
    return options;
}

}  // namespace xh
