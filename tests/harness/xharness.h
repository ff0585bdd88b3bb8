// SPDX-License-Identifier: MIT
// Real-X test harness: a private Xvfb per test, the real ravelmon binary
// (optionally with a /proc/slabinfo fixture mounted in a private mount
// namespace, or as an unprivileged user), its standard output and error
// read line by line, real input through XTEST on the test's own
// connection, and cleanup of every process it started.
//
// Synchronisation is by signals, never fixed sleeps: MapNotify for the
// window, the program's answer to a sync message, a line on standard
// output, the exit of the process, or a polled outside effect (a file)
// with a deadline.
#pragma once

// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) break
// GoogleTest's headers when they come first.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xh {

bool is_root();

// Why the program cannot be given a /proc/slabinfo fixture here, or empty
// when it can. Root mounts one in a mount namespace of the run's own; an
// ordinary user in a user and mount namespace of its own, where the
// kernel allows that (found once, by trying).
const std::string& fixture_refused();
// Why an `unprivileged` run cannot be made here (it could read
// /proc/slabinfo), or empty.
std::string unprivileged_refused();

// Skips the current test, with the reason, where `slabinfo_fixture`
// cannot work.
#define XH_REQUIRE_FIXTURE()                                 \
    do {                                                     \
        const std::string& xh_why = ::xh::fixture_refused(); \
        if (!xh_why.empty()) GTEST_SKIP() << xh_why;         \
    } while (0)

// Skips the current test, with the reason, where an `unprivileged` run
// cannot be kept from reading /proc/slabinfo.
#define XH_REQUIRE_UNPRIVILEGED()                                \
    do {                                                         \
        const std::string xh_why = ::xh::unprivileged_refused(); \
        if (!xh_why.empty()) GTEST_SKIP() << xh_why;             \
    } while (0)

// A private X server on a free display, found with -displayfd. The test's
// own connection selects SubstructureNotify on the root window before any
// client starts, so no MapNotify is missed.
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }  // ":N"
    Display* display() const { return display_; }

    // Waits for a top-level window with this WM_NAME to be mapped.
    // Returns 0 on time-out.
    Window wait_for_window(const std::string& title, double timeout_s = 10.0);

    // Kills the server outright (SIGKILL), as when it crashes: every
    // client's connection breaks. The test's own connection is closed
    // just before; display() is then null.
    void kill_server();

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

struct LaunchOptions {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // set or override
    std::vector<std::string> unset_env;                    // BRAMBLE_* are unset by default
    std::string display;                                   // DISPLAY; empty: unset
    // Bind-mounted over /proc/slabinfo in a namespace of the run's own
    // (XH_REQUIRE_FIXTURE). For an ordinary user the program is root of
    // that user namespace without any capability: the user's own rights.
    std::string slabinfo_fixture;
    // Without root's rights and without read access to /proc/slabinfo
    // (XH_REQUIRE_UNPRIVILEGED): root runs it as nobody:nogroup through
    // setpriv; an ordinary user as itself, with a file it may not read
    // over /proc/slabinfo where it could read the real one.
    bool unprivileged = false;
    std::string cwd;                  // working directory; empty: inherit
    std::string binary;               // empty: the ravelmon under test
    std::vector<int> closed_fds;      // started without these (`>&-`, `2>&-`, `<&-`)
    bool stdout_reader_gone = false;  // stdout a pipe nobody reads (`| head` has left)
    // stderr a pipe already full: the program's first write to it blocks
    // until the test reads (err(), wait_for_stderr, wait_exit). The filler
    // is not part of err().
    bool stderr_full = false;
    // RLIMIT_NPROC through prlimit (0: none). With `unprivileged` root's
    // run is then under a user id of its own rather than nobody, so that
    // other tests' processes do not count against the limit.
    int max_processes = 0;
};

// The user id of root's `unprivileged` runs with `max_processes`.
inline constexpr int limited_uid = 64123;

// One running process with its stdout and stderr captured through pipes.
// The destructor kills its whole process group and reaps it.
class AppProcess {
public:
    explicit AppProcess(const LaunchOptions& options);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until a whole line of stdout (or stderr) contains `needle`,
    // counting only lines after the first `skip` matches. False on
    // time-out or when the process ends first.
    bool wait_for_stdout(const std::string& needle, double timeout_s = 10.0, int skip = 0);
    bool wait_for_stderr(const std::string& needle, double timeout_s = 10.0, int skip = 0);

    // Everything read so far (reads what is available first).
    const std::string& out();
    const std::string& err();

    // Reads what is available and forgets the standard output read so
    // far, for a long run whose output nobody checks.
    void discard_out();

    // Waits for the exit; the status (128 + signal when killed), or -1 on
    // time-out. Drains both pipes to the end.
    int wait_exit(double timeout_s = 10.0);

    // Waits for the exit without reading the pipes, so that a program
    // blocked on a full one stays blocked: the status, or -1 on time-out.
    int wait_exit_unread(double timeout_s);

    void send_signal(int signal_number);

    // User + system CPU time the process has used so far, from
    // /proc/PID/stat; -1 when it cannot be read.
    double cpu_seconds() const;

private:
    bool pump(double timeout_s);  // reads what arrives within the time
    bool wait_line(const std::string& needle, bool on_stdout, double timeout_s, int skip);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
    bool exited_ = false;
    std::size_t err_filler_ = 0;  // bytes of stderr_full still to drop
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs to completion (no window expected): status, stdout, stderr.
RunResult run_to_exit(const LaunchOptions& options, double timeout_s = 10.0);

// The pixels where `text`, drawn alone at (x, baseline) in `font`, puts
// ink are `color` in the window, and the others in its box are not: the
// string is there, at that place.
::testing::AssertionResult shows_text(Display* display, Window window, XFontStruct* font, int x,
                                      int baseline, std::string_view text, std::uint32_t color);

// A window-manager close request, as a window manager sends it.
void send_wm_delete(Display* display, Window window);
// An Expose of that rectangle sent to the window, flushed; `count` as the
// server sets it (how many more of its series follow).
void send_expose(Display* display, Window window, int x, int y, int width, int height,
                 int count = 0);

// ---- Waiting for the program, not the clock

// Sends the program's window a ClientMessage of type _RAVELMON_SYNC with a
// fresh number, and waits until the program sets the window's
// _RAVELMON_SYNC property to that number. The program answers only once
// it has routed every event queued before the message and repainted for
// each one it handled, so after a true answer the window shows, and
// standard output holds, all that the test's earlier requests and input
// caused. The repaint's snapshot copy is answered by the server after
// that: a test that needs the retained frame trusted syncs twice.
// False when no answer comes in time (a hung or vanished program); other
// events stay queued on the connection.
bool sync_with_program(Display* display, Window window, double timeout_s = 5.0);

// ---- Real input through XTEST on the test's own connection
// Positions are in the window's coordinates; every call flushes, so input
// and a later sync reach the server in order.

void move_pointer(Display* display, Window window, int x, int y);
void press_button(Display* display, int button);
void release_button(Display* display, int button);
void click(Display* display, Window window, int x, int y, int button = 1);
// Presses and releases the key of a keysym named as XStringToKeysym
// names it ("Return", "BackSpace", "plus", "a"), with Shift held when the
// keysym sits on the key's shifted level.
void press_key(Display* display, const std::string& keysym_name);
// Types printable ASCII, one key press per character.
void type_text(Display* display, const std::string& text);

// One pixel of the window read from the server, as 0xRRGGBB.
std::uint32_t window_pixel(Display* display, Window window, int x, int y);
// The pixel values of a box of the window, row by row, their low 24 bits
// (0xRRGGBB at depth 24); empty when the server cannot give them.
std::vector<std::uint32_t> window_pixels(Display* display, Window window, int x, int y, int width,
                                         int height);
// Where two such pictures of `width` columns first differ, as "first at
// X,Y: GOT want WANT"; empty when they are alike.
std::string first_difference(const std::vector<std::uint32_t>& got,
                             const std::vector<std::uint32_t>& want, int width);

// Maps a window of another client over whatever lies at (x, y), with no
// window manager to move it (override-redirect), and returns once the
// server has mapped it.
Window map_cover(Display* other, int x, int y, int width, int height);

// A fresh temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// Standard error without the line on an unreadable /proc/slabinfo, which
// the first sample writes where the program may not read the file (as an
// ordinary user, unless a fixture is mounted): the lines a test of
// something else is about.
std::string without_slabinfo_reason(const std::string& err);
// Whether anything (a link too) is at the path.
bool path_exists(const std::string& path);

// The program with these arguments on the server's display.
LaunchOptions launch_on(const Xvfb& server, std::vector<std::string> args);

}  // namespace xh
