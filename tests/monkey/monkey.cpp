// SPDX-License-Identifier: MIT
// Monkey test: random input thrown at the real window for a fixed time.
//
// The program under test (meant to be built with AddressSanitizer and
// UBSan) runs on a private Xvfb in sessions, each started afresh with a
// theme (now and then none, or BRAMBLE_ROUNDED=0), a render mode and a
// screen depth (24, and now and then 8 (PseudoColor), 15, 16 or 30). Some
// sessions read slab data that changes between samples: a file mounted
// over /proc/slabinfo in the program's own mount namespace, rewritten with
// caches appearing and vanishing, huge and zero numbers, long names and
// lines to skip. Some start with --geometry (valid sizes; invalid ones,
// which must be refused with status 2 and the message, are tried first),
// --fullscreen, --logging FILE with a small --interval (a new file, one
// to append to, a FIFO; a file of another header must be refused) or
// --screenshot FILE (which must give a PNG and status 0, or the
// documented failure for a name no file system takes).
//
// Into each session go pointer motion, presses and releases of buttons 1
// to 5 anywhere, key presses (digits, letters, arrows, Return, space,
// BackSpace, Home, End, the graph's zoom keys), typed runs of a few
// hundred characters, resizes from 1x1 to 4000x3000, unmapping and
// mapping, another window covering part of it, and another client's
// synthetic events (DestroyNotify, UnmapNotify, ConfigureNotify and
// Expose of wild sizes, key, button and motion events with wild fields)
// and client messages (formats 8, 16 and 32, random data, the atoms
// WM_PROTOCOLS, WM_DELETE_WINDOW, _NET_WM_PING and _RAVELMON_SYNC, floods
// of sync messages). After every action the driver syncs with the
// program (an answer within 5 s or it counts as hung), and every session
// ends with a window close that must give status 0, or with the
// screenshot's own end.
//
// It fails on a sanitizer report, an X error the program reports, a
// crash, a hang, an unclean end, growth of the program's private
// resident memory (RssAnon) beyond a bound, a refusal that does not come
// or a file that is not as it should be, and prints the seed and the
// command that replays the run. Every choice comes from the one seeded
// generator (each session from a generator seeded by it, so that a
// session whose length the program's timing decides leaves the next ones
// as they were); --actions stops right after the one that failed.
//
//   ravelmon_monkey [--binary PATH] [--seconds N] [--seed S] [--actions N]
//                   [--rss-growth-kib N] [--verbose]

// The harness (with GoogleTest) before Xlib's macros.
#include "harness/xharness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "outputs.h"
#include "slab_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

const char* const title = "ravelmon - panecraft";
constexpr int screen_width = 2560;
constexpr int screen_height = 1600;
constexpr int max_width = 4000;
constexpr int max_height = 3000;
constexpr double hang_seconds = 5.0;
// Keys typed into one session's entries. An entry's cost grows with its
// length; this keeps a session's typing well inside the hang limit.
constexpr int typed_per_session = 1500;
// Keys between two syncs within a typed run.
constexpr int typed_chunk = 25;
// Where the Refresh button lies in the window's fixed layout.
constexpr int refresh_x = 280, refresh_y = 545, refresh_w = 100, refresh_h = 34;
const char* const geometry_range = "(want WxH, 200x150..7680x4320)";

struct Options {
    std::string binary;
    double seconds = 60;
    unsigned long long seed = 0;
    bool seed_given = false;
    long actions = -1;  // -1: until the time is up
    // Over twice the most a session grew in 70 sessions without a fault
    // (2.9 MiB; 1 MiB on average): the caches filling up to their bounds
    // and the sanitizer's own bookkeeping.
    long rss_growth_kib = 8 * 1024;
    bool verbose = false;  // every action on standard output
};

[[noreturn]] void usage() {
    std::fputs(
        "usage: ravelmon_monkey [--binary PATH] [--seconds N] [--seed S] [--actions N]"
        " [--rss-growth-kib N] [--verbose]\n",
        stderr);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--binary") {
            o.binary = v;
        } else if (a == "--seconds") {
            o.seconds = std::strtod(v, nullptr);
        } else if (a == "--seed") {
            o.seed = std::strtoull(v, nullptr, 10);
            o.seed_given = true;
        } else if (a == "--actions") {
            o.actions = std::strtol(v, nullptr, 10);
        } else if (a == "--rss-growth-kib") {
            o.rss_growth_kib = std::strtol(v, nullptr, 10);
        } else {
            usage();
        }
    }
    if (o.binary.empty()) o.binary = RAVELMON_BINARY;  // the build's own
    if (!o.seed_given) o.seed = std::random_device{}() * 4294967296ull + std::random_device{}();
    return o;
}

int uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }
template <class T>
const T& pick(Rng& rng, const std::vector<T>& from) {
    return from[static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(from.size()) - 1))];
}

// The themes the program offers, from its own list ("--theme" alone).
std::vector<std::string> list_themes(const std::string& binary) {
    xh::LaunchOptions options;
    options.binary = binary;
    options.args = {"--theme"};
    const xh::RunResult listed = xh::run_to_exit(options, 30.0);
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::istringstream words(line);
        std::string name;
        if (words >> name) names.push_back(name);
    }
    return names;
}

long rss_anon_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return -1;
}

bool sanitizer_report(const std::string& err) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer",
                             "AddressSanitizer:DEADLYSIGNAL"}) {
        if (err.find(mark) != std::string::npos) return true;
    }
    return false;
}

// The first line of the program's standard error that reports an X error
// of a request it made: a request the server refused is a fault of the
// program, whatever another client sent it.
std::string x_error_line(const std::string& err) {
    const std::size_t at = err.find("ravelmon: X error: ");
    if (at == std::string::npos) return "";
    return err.substr(at, err.find('\n', at) - at);
}

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : xh::lines_of(text))
        if (l == line) return true;
    return false;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::string seconds_since(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// ---- what a session starts with

enum class LogKind { none, fresh, append, fifo };

struct LogPlan {
    LogKind kind = LogKind::none;
    std::string path;     // as given to the program (relative to the session's folder or not)
    std::string file;     // where it is
    std::string earlier;  // what an appended file holds before the run
};

struct ShotPlan {
    bool on = false;
    std::string path;        // as given
    std::string file;        // where it lands
    bool must_fail = false;  // a name no file system takes
    bool quiet = false;
    bool replaces = false;  // a file of that name is there already
};

// A start that must be refused: the arguments, the line it must say.
struct Refusal {
    std::vector<std::string> args;
    std::string line;
    std::string file;     // a file the refusal must leave as it was
    std::string content;  // and what it holds
};

struct SessionSetup {
    std::string theme;  // empty: none
    bool rounded_off = false;
    std::string render_mode;
    int depth = 24;
    long actions = 0;
    std::uint64_t seed = 0;  // the session's own generator
    bool slab = false;       // changing slab data over /proc/slabinfo
    bool fullscreen = false;
    int width = 0, height = 0;  // --geometry; 0: not given
    LogPlan log;
    ShotPlan shot;
    std::vector<std::string> args;  // everything after the theme
    std::vector<Refusal> refusals;  // tried before the session
};

// An argument as a summary shows it: the run's folder as $DIR, a long
// file name cut to its length.
std::string short_path(const std::string& arg, const std::string& folder) {
    std::string p = arg;
    const std::size_t at = p.find(folder + "/");
    if (at != std::string::npos) p.replace(at, folder.size(), "$DIR");
    const std::size_t name = p.rfind('/') + 1;  // 0 without a folder
    if (p.size() - name > 40)
        p = p.substr(0, name + 8) + "...(a name of " + std::to_string(p.size() - name) + " bytes)";
    return p;
}

// A message with its paths as short_path shows them.
std::string short_text(const std::string& text, const std::string& folder) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        const std::size_t first = word.find('/');
        const std::size_t last = word.find_last_not_of("'\",");
        if (first != std::string::npos && last != std::string::npos && last > first)
            word = word.substr(0, first) +
                   short_path(word.substr(first, last + 1 - first), folder) + word.substr(last + 1);
        out += word;
        if (end < text.size()) out += ' ';
        at = end + 1;
    }
    return out;
}

std::string describe_args(const std::vector<std::string>& args, const std::string& folder) {
    std::string d;
    for (const std::string& a : args) d += " " + short_path(a, folder);
    return d;
}

std::string describe(const SessionSetup& s, const std::string& folder) {
    std::string d = "theme " + (s.theme.empty() ? std::string("none") : s.theme);
    if (s.rounded_off) d += ", BRAMBLE_ROUNDED=0";
    d += ", render mode " + s.render_mode + ", depth " + std::to_string(s.depth);
    if (s.slab) d += ", changing slab data";
    if (s.log.kind == LogKind::fifo) d += ", log on a FIFO";
    if (s.log.kind == LogKind::append) d += ", log appended to";
    if (!s.args.empty()) d += ", args" + describe_args(s.args, folder);
    return d;
}

class Monkey {
public:
    explicit Monkey(const Options& options)
        : options_(options), rng_(options.seed), themes_(list_themes(options.binary)) {}

    int run();

private:
    // ---- random choices within a session
    int uniform(int lo, int hi) { return ::uniform(act_rng_, lo, hi); }
    bool chance(double p) { return ::chance(act_rng_, p); }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return ::pick(act_rng_, from);
    }

    SessionSetup next_setup();
    void plan_geometry(SessionSetup& s);
    void plan_log(SessionSetup& s);
    void plan_screenshot(SessionSetup& s);
    std::string session_file(const std::string& name) const;
    xh::LaunchOptions launch_for(const SessionSetup& setup, const std::vector<std::string>& args);
    bool prepare_files(const SessionSetup& setup);
    bool check_refusals(const SessionSetup& setup);

    bool run_session(const SessionSetup& setup);
    enum class Start { ok, refused, failed };
    Start start_program(const SessionSetup& setup);
    bool check_start_size();
    bool fits_on_screen();
    bool check_whole_repaint();
    double session_seconds() const {
        return std::chrono::duration<double>(Clock::now() - session_start_).count();
    }
    bool play(const SessionSetup& setup);
    bool close_program();
    bool end_screenshot_session();
    bool check_log();
    bool act();
    bool synced(const std::string& what);
    bool fail(const std::string& why);
    void note(const std::string& action);
    void drain_fifo();

    // ---- actions
    void pointer_motion();
    void button_press_release();
    void key_press();
    bool typed_run();
    void resize();
    void toggle_mapped();
    void toggle_cover();
    void point(int& x, int& y);
    std::string forged_event();
    std::string client_message();
    bool sync_flood();
    void slab_change();
    bool quiet_sample();

    const Options& options_;
    Rng rng_;      // the run's: what each session is
    Rng act_rng_;  // the session's: what it does
    std::vector<std::string> themes_;
    std::vector<std::string> theme_order_;
    Clock::time_point deadline_;
    long action_index_ = 0;
    int session_index_ = 0;
    Clock::time_point session_start_;
    std::deque<std::string> recent_;
    double slowest_answer_ = 0;  // seconds, for the summary

    xh::TempDir work_;
    std::unique_ptr<monkey::SlabFixture> fixture_;
    monkey::SlabMount slab_mount_;

    std::unique_ptr<xh::Xvfb> server_;
    int server_depth_ = 0;
    std::unique_ptr<xh::AppProcess> app_;
    SessionSetup setup_;
    Display* d_ = nullptr;
    Window window_ = 0;
    Window cover_ = 0;
    bool mapped_ = true;
    bool covered_ = false;
    bool resized_ = false;  // the window's size is no longer the one it started with
    // Unmapped, covered or past the screen's edges at some time: a capture
    // may fail.
    bool disturbed_ = false;
    bool ended_ = false;        // the program ended as the session expects (its screenshot)
    std::string ended_during_;  // the action it ended in, if it did before the wait
    int width_ = 960, height_ = 680;
    int typed_ = 0;
    std::vector<int> held_buttons_;
    int fifo_fd_ = -1;
    std::string fifo_text_;
    long flood_number_ = 0;
    long flood_cells_kib_ = 0;  // Xlib's queue cells the session's largest flood may keep
};

// ---- planning a session (the run's generator only)

std::string Monkey::session_file(const std::string& name) const {
    return work_.path() + "/" + std::to_string(session_index_) + "/" + name;
}

SessionSetup Monkey::next_setup() {
    SessionSetup s;
    // Every theme in turn, in an order of the seed's, with a plain window
    // and the unrounded shapes among them.
    if (theme_order_.empty()) {
        theme_order_ = themes_;
        theme_order_.emplace_back("");
        std::shuffle(theme_order_.begin(), theme_order_.end(), rng_);
    }
    s.theme = theme_order_.back();
    theme_order_.pop_back();
    s.rounded_off = !s.theme.empty() && ::chance(rng_, 0.2);
    static const std::vector<std::string> modes = {"retained", "retained", "dirty", "immediate"};
    s.render_mode = ::pick(rng_, modes);
    // Now and then a screen of another depth: 16 and 15 bits take the
    // plain shapes, 30 bits the blend through the visual's masks, 8 bits
    // a colormap of 256 entries.
    const int depth_roll = ::uniform(rng_, 1, 20);
    s.depth = depth_roll <= 3   ? 16
              : depth_roll <= 5 ? 30
              : depth_roll <= 7 ? 8
              : depth_roll <= 9 ? 15
                                : 24;
    s.actions = ::uniform(rng_, 150, 500);
    s.seed = rng_();
    // Drawn whether or not the machine lets us mount, so that a seed
    // makes the same sessions elsewhere but for this.
    s.slab = ::chance(rng_, 0.35) && !slab_mount_.unshare.empty();
    plan_geometry(s);
    plan_log(s);
    plan_screenshot(s);
    return s;
}

// Valid sizes, the edges of the range among them; before some sessions an
// invalid one that must be refused.
void Monkey::plan_geometry(SessionSetup& s) {
    if (::chance(rng_, 0.12)) {
        static const std::vector<std::string> invalid = {"199x150",
                                                         "200x149",
                                                         "7681x150",
                                                         "200x4321",
                                                         "0x0",
                                                         "-800x600",
                                                         "800x-600",
                                                         "800x600x",
                                                         "800x600 ",
                                                         "800",
                                                         "",
                                                         "abc",
                                                         "x600",
                                                         "800x",
                                                         "800X600",
                                                         "800x600+0+0",
                                                         "2147483648x200",
                                                         "200x99999999999",
                                                         "1e3x200",
                                                         "--fullscreen"};
        std::string value;
        if (::chance(rng_, 0.6)) {
            value = ::pick(rng_, invalid);
        } else {  // out of range by a little or by far
            const int w = ::chance(rng_, 0.5) ? ::uniform(rng_, -100000, 199)
                                              : ::uniform(rng_, 7681, 1000000);
            value = std::to_string(w) + "x" + std::to_string(::uniform(rng_, -100, 5000));
        }
        Refusal r;
        const int form = ::uniform(rng_, 1, 10);
        if (form <= 6) {
            r.args = {"--geometry", value};
        } else if (form <= 9 && value.find('=') == std::string::npos) {
            r.args = {"--geometry=" + value};
        } else {
            r.args = {"--geometry"};  // no value at all
        }
        r.line = r.args.size() == 1 && r.args[0] == "--geometry"
                     ? "error: --geometry needs WxH"
                     : "error: invalid --geometry '" + value + "' " + geometry_range;
        s.refusals.push_back(r);
    }
    if (::chance(rng_, 0.15)) {
        const int kind = ::uniform(rng_, 1, 10);
        if (kind <= 5) {  // the sizes people use
            s.width = ::uniform(rng_, 200, 1920);
            s.height = ::uniform(rng_, 150, 1200);
        } else if (kind <= 8) {  // the edges of the range
            s.width = ::chance(rng_, 0.5) ? 200 : ::chance(rng_, 0.5) ? 7680 : 201;
            s.height = ::chance(rng_, 0.5) ? 150 : ::chance(rng_, 0.5) ? 4320 : 151;
        } else {
            s.width = ::uniform(rng_, 200, 7680);
            s.height = ::uniform(rng_, 150, 4320);
        }
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        if (::chance(rng_, 0.15)) {  // the last one given wins
            const int w = ::uniform(rng_, 200, 999);
            const int h = ::uniform(rng_, 150, 999);
            s.args.insert(s.args.end(),
                          {"--geometry", std::to_string(w) + "x" + std::to_string(h)});
        }
        if (::chance(rng_, 0.7)) {
            s.args.insert(s.args.end(), {"--geometry", size});
        } else {
            s.args.push_back("--geometry=" + size);
        }
    }
    if (::chance(rng_, 0.07)) {
        s.fullscreen = true;
        s.args.push_back("--fullscreen");
    }
}

void Monkey::plan_log(SessionSetup& s) {
    if (!::chance(rng_, 0.15)) return;
    static const std::vector<std::string> intervals = {"0.001", "0.01", "0.02", "1e-2", "0.05",
                                                       "0.1",   "0.25", "0.5",  "1",    "2"};
    const std::string interval = ::pick(rng_, intervals);
    const int kind = ::uniform(rng_, 1, 20);
    LogPlan& log = s.log;
    if (kind <= 2) {  // another program's log: refused, left alone
        Refusal r;
        r.file = session_file("foreign.csv");
        r.content = "timestamp,app,event,cpu_pct\n2024-05-01T08:30:00Z,other,sample,12\n";
        r.args = {"--logging", r.file, "--interval", interval};
        r.line = "error: logging file " + r.file +
                 " exists with different header 'timestamp,app,event,cpu_pct', expected '" +
                 monkey::log_header + "'; refusing to append/truncate";
        s.refusals.push_back(r);
        return;
    }
    if (kind <= 5) {
        log.kind = LogKind::fifo;
        log.file = log.path = session_file("fifo.csv");
    } else if (kind <= 9) {
        log.kind = LogKind::append;
        log.file = log.path = session_file("earlier.csv");
        log.earlier = std::string(monkey::log_header) + "\n";
        for (int i = ::uniform(rng_, 1, 5); i > 0; --i)
            log.earlier += "2024-05-01T08:30:0" + std::to_string(i) + "Z,ravelmon,sample,1,2,3\n";
        log.earlier += "2024-05-01T08:31:00Z,ravelmon,shutdown,,,\n";
    } else {
        log.kind = LogKind::fresh;
        const int where = ::uniform(rng_, 1, 4);
        if (where <= 2) {
            log.file = log.path = session_file("run.csv");
        } else if (where == 3) {  // folders made on the way
            log.file = log.path = session_file("logs/deep/run.csv");
        } else {  // relative to the working folder
            log.path = "./run.csv";
            log.file = session_file("run.csv");
        }
    }
    if (::chance(rng_, 0.7)) {
        s.args.insert(s.args.end(), {"--logging", log.path, "--interval", interval});
    } else {
        s.args.insert(s.args.end(), {"--logging=" + log.path, "--interval=" + interval});
    }
}

void Monkey::plan_screenshot(SessionSetup& s) {
    if (!::chance(rng_, 0.10)) return;
    ShotPlan& shot = s.shot;
    shot.on = true;
    const int kind = ::uniform(rng_, 1, 100);
    if (kind <= 30) {
        shot.path = session_file("shot.png");
    } else if (kind <= 45) {  // folders made on the way
        shot.path = session_file("shots/a/b/shot.png");
    } else if (kind <= 65) {  // long names the file system takes, up to its 255 bytes
        const int length =
            ::chance(rng_, 0.5) ? ::uniform(rng_, 240, 255) : ::uniform(rng_, 100, 255);
        shot.path = session_file(std::string(static_cast<std::size_t>(length - 4), 'n') + ".png");
    } else if (kind <= 72) {
        shot.path = session_file("a shot, with \"odd\" bytes \xc3\xa9\xe2\x82\xac.png");
    } else if (kind <= 80) {
        shot.path = session_file("old.png");
        shot.replaces = true;
    } else if (kind <= 86) {
        shot.path = "shot.png";  // relative to the working folder
    } else if (kind <= 93) {     // a name longer than any file system takes
        shot.path = session_file(
            std::string(static_cast<std::size_t>(::uniform(rng_, 256, 300) - 4), 'n') + ".png");
        shot.must_fail = true;
    } else {  // in a "folder" that is a file
        shot.path = session_file("plain-file/shot.png");
        shot.must_fail = true;
    }
    shot.file = shot.path[0] == '/' ? shot.path : session_file(shot.path);
    shot.quiet = ::chance(rng_, 0.2);
    if (shot.quiet) s.args.push_back("--quiet");
    if (::chance(rng_, 0.7)) {
        s.args.insert(s.args.end(), {"--screenshot", shot.path});
    } else {
        s.args.push_back("--screenshot=" + shot.path);
    }
    // The program ends on its own two seconds after it started.
    s.actions = ::uniform(rng_, 0, 10);
}

// The session's folder and the files its options find there.
bool Monkey::prepare_files(const SessionSetup& setup) {
    const std::string folder = work_.path() + "/" + std::to_string(session_index_);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail("cannot make " + folder);
    for (const Refusal& r : setup.refusals) {
        if (!r.file.empty() && !monkey::rewrite_in_place(r.file, r.content))
            return fail("cannot write " + r.file);
    }
    const LogPlan& log = setup.log;
    if (log.kind == LogKind::append && !monkey::rewrite_in_place(log.file, log.earlier))
        return fail("cannot write " + log.file);
    if (log.kind == LogKind::fifo) {
        if (mkfifo(log.file.c_str(), 0644) != 0) return fail("cannot make the FIFO " + log.file);
        // The reader is there first, as `cat f.csv &` would be.
        fifo_fd_ = open(log.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_fd_ < 0) return fail("cannot open the FIFO " + log.file);
        fifo_text_.clear();
    }
    if (setup.shot.replaces && !monkey::rewrite_in_place(setup.shot.file, "not a picture\n"))
        return fail("cannot write " + setup.shot.file);
    if (setup.shot.file == session_file("plain-file/shot.png") &&
        !monkey::rewrite_in_place(session_file("plain-file"), "a file, not a folder\n"))
        return fail("cannot write " + session_file("plain-file"));
    return true;
}

xh::LaunchOptions Monkey::launch_for(const SessionSetup& setup,
                                     const std::vector<std::string>& extra) {
    xh::LaunchOptions launch;
    launch.binary = options_.binary;
    launch.display = server_->name();
    launch.cwd = work_.path() + "/" + std::to_string(session_index_);
    if (!setup.theme.empty()) launch.args = {"--theme", setup.theme};
    launch.args.insert(launch.args.end(), extra.begin(), extra.end());
    launch.env = {{"BRAMBLE_RENDER_MODE", setup.render_mode}};
    if (setup.rounded_off) launch.env.emplace_back("BRAMBLE_ROUNDED", "0");
    // Freed memory must not read as growth: a small quarantine (freed
    // blocks kept back to catch a use soon after the free) and free pages
    // given back to the system at once. With the defaults, the quarantine
    // and the allocator's free lists grow the private memory by megabytes
    // where the plain build's stays flat. Options from the environment win.
    if (std::getenv("ASAN_OPTIONS") == nullptr) {
        launch.env.emplace_back("ASAN_OPTIONS",
                                "halt_on_error=1:detect_leaks=1:quarantine_size_mb=1:"
                                "allocator_release_to_os_interval_ms=50");
    }
    if (std::getenv("UBSAN_OPTIONS") == nullptr) {
        launch.env.emplace_back("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1");
    }
    return launch;
}

// Starts that must end at once with status 2 and the message, leaving
// the file they name as it was.
bool Monkey::check_refusals(const SessionSetup& setup) {
    for (const Refusal& r : setup.refusals) {
        const std::string what = "a start with" + describe_args(r.args, work_.path());
        note(what + " (must be refused)");
        const xh::RunResult result = xh::run_to_exit(launch_for(setup, r.args), 30.0);
        if (sanitizer_report(result.err)) return fail("sanitizer report after " + what);
        if (result.status != 2 || first_line(result.err) != r.line) {
            return fail(what + " ended with status " + std::to_string(result.status) +
                        " and said '" + first_line(result.err) + "'; want status 2 and '" + r.line +
                        "'");
        }
        if (!r.file.empty() && xh::read_file(r.file) != r.content)
            return fail(what + " changed " + r.file);
    }
    return true;
}

// ---- running a session

void Monkey::note(const std::string& action) {
    recent_.push_back(std::to_string(action_index_) + ": " + action);
    if (options_.verbose) std::printf("  %s\n", recent_.back().c_str());
    if (recent_.size() > 40) recent_.pop_front();
}

bool Monkey::fail(const std::string& why) {
    std::fprintf(stderr, "monkey: FAILED at action %ld (session %d: %s): %s\n", action_index_,
                 session_index_, describe(setup_, work_.path()).c_str(),
                 short_text(why, work_.path()).c_str());
    std::fputs("monkey: the last actions:\n", stderr);
    for (const std::string& line : recent_) std::fprintf(stderr, "  %s\n", line.c_str());
    if (app_) {
        const std::string& err = app_->err();
        std::fprintf(stderr, "monkey: the program's standard error:\n%s\n",
                     err.size() > 20000 ? err.substr(err.size() - 20000).c_str() : err.c_str());
    }
    std::fprintf(stderr, "monkey: replay with: make monkey SECONDS=%g SEED=%llu ACTIONS=%ld\n",
                 options_.seconds, options_.seed, action_index_ + 1);
    return false;
}

void Monkey::drain_fifo() {
    if (fifo_fd_ < 0) return;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fifo_fd_, buffer, sizeof buffer);
        if (n > 0) {
            fifo_text_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // empty for now (EAGAIN), or no writer
    }
}

// After each action: the program must answer within the hang limit, and
// be alive and silent on standard error as far as the sanitizers go.
bool Monkey::synced(const std::string& what) {
    // In short rounds, reading the program's output between them: a key
    // held on "Show example data" prints more than a pipe holds, and a
    // program blocked on a full pipe is no hang of its own. A later
    // number answered means every earlier message was handled too.
    bool answered = false;
    const auto sent = Clock::now();
    const auto give_up = sent + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(hang_seconds));
    while (!answered && Clock::now() < give_up) {
        answered = xh::sync_with_program(d_, window_, 0.1);
        app_->discard_out();
        drain_fifo();
        if (!answered && app_->wait_exit_unread(0) >= 0) break;
    }
    slowest_answer_ =
        std::max(slowest_answer_, std::chrono::duration<double>(Clock::now() - sent).count());
    const int status = app_->wait_exit_unread(0);
    if (status >= 0) {
        app_->wait_exit(5.0);
        if (sanitizer_report(app_->err())) return fail("sanitizer report after " + what);
        // A screenshot ends the program by itself; end_screenshot_session
        // judges how.
        if (setup_.shot.on) {
            ended_ = true;
            ended_during_ = what;
            return true;
        }
        return fail("the program ended with status " + std::to_string(status) + " after " + what);
    }
    if (sanitizer_report(app_->err())) return fail("sanitizer report after " + what);
    const std::string x_error = x_error_line(app_->err());
    // The error reaches the program a little after the request that
    // caused it, so the action to blame may be one or two before.
    if (!x_error.empty())
        return fail("the program reported an X error by the end of " + what +
                    " (caused by it or by an action just before): " + x_error);
    if (!answered) return fail("no answer to a sync within 5 s after " + what + " (hung)");
    return true;
}

void Monkey::point(int& x, int& y) {
    // Mostly inside the window, now and then a little outside it.
    x = uniform(-20, std::max(width_, 1) + 20);
    y = uniform(-20, std::max(height_, 1) + 20);
    if (chance(0.35)) {
        // Where the widgets are in the window's layout.
        struct Spot {
            int x, y, w, h;
        };
        static const std::vector<Spot> spots = {
            {20, 100, 920, 190}, {20, 300, 920, 230}, {70, 545, 60, 34},   {205, 545, 60, 34},
            {280, 545, 100, 34}, {390, 545, 80, 34},  {480, 545, 180, 34}, {670, 545, 165, 34}};
        const Spot& s = pick(spots);
        x = s.x + uniform(0, s.w - 1);
        y = s.y + uniform(0, s.h - 1);
    }
}

void Monkey::pointer_motion() {
    int x, y;
    const int steps = uniform(1, 12);
    std::string where;
    for (int i = 0; i < steps; ++i) {
        point(x, y);
        xh::move_pointer(d_, window_, x, y);
        where += " " + std::to_string(x) + "," + std::to_string(y);
    }
    note("motion" + where);
}

void Monkey::button_press_release() {
    int x, y;
    point(x, y);
    const int button = uniform(1, 5);
    xh::move_pointer(d_, window_, x, y);
    xh::press_button(d_, button);
    std::string what =
        "press " + std::to_string(button) + " at " + std::to_string(x) + "," + std::to_string(y);
    if (chance(0.2)) {
        held_buttons_.push_back(button);  // released by a later action
        note(what + " (held)");
        return;
    }
    if (chance(0.4)) {  // a drag
        point(x, y);
        xh::move_pointer(d_, window_, x, y);
        what += ", drag to " + std::to_string(x) + "," + std::to_string(y);
    }
    xh::release_button(d_, button);
    for (int held : held_buttons_) xh::release_button(d_, held);
    held_buttons_.clear();
    note(what + ", release");
}

void Monkey::key_press() {
    static const std::vector<std::string> named = {"Left",  "Right",     "Up",   "Down", "Return",
                                                   "space", "BackSpace", "Home", "End",  "plus",
                                                   "minus", "equal",     "r",    "R"};
    std::string key;
    if (chance(0.5)) {
        key = pick(named);
    } else {
        static const std::string chars =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        key = std::string(1, chars[static_cast<std::size_t>(uniform(0, int(chars.size()) - 1))]);
    }
    const int repeat = chance(0.2) ? uniform(2, 20) : 1;
    for (int i = 0; i < repeat; ++i) xh::press_key(d_, key);
    note("key " + key + (repeat > 1 ? " x" + std::to_string(repeat) : ""));
}

bool Monkey::typed_run() {
    if (chance(0.8)) {  // into one of the entries first
        const int x = chance(0.5) ? uniform(70, 129) : uniform(205, 264);
        xh::click(d_, window_, x, uniform(545, 578), 1);
        note("click an entry at " + std::to_string(x));
    }
    const int length = std::min(uniform(100, 400), typed_per_session - typed_);
    if (length <= 0) return true;
    typed_ += length;
    static const std::string chars = "0123456789abcdefghijklmnopqrstuvwxyz ";
    std::string text;
    for (int i = 0; i < length; ++i)
        text += chars[static_cast<std::size_t>(uniform(0, int(chars.size()) - 1))];
    note("type " + std::to_string(length) + " characters: " + text.substr(0, 40) + "...");
    for (std::size_t at = 0; at < text.size(); at += typed_chunk) {
        xh::type_text(d_, text.substr(at, typed_chunk));
        if (!synced("typing")) return false;
        if (ended_) return true;
    }
    return true;
}

void Monkey::resize() {
    const int kind = uniform(1, 20);
    if (kind <= 4) {  // anywhere in the range
        width_ = uniform(1, max_width);
        height_ = uniform(1, max_height);
    } else if (kind <= 6) {  // tiny
        width_ = uniform(1, 60);
        height_ = uniform(1, 60);
    } else if (kind <= 15) {  // an edge through the widgets
        width_ = uniform(100, 1000);
        height_ = uniform(100, 720);
    } else {  // the sizes people use
        width_ = uniform(600, 1920);
        height_ = uniform(400, 1200);
    }
    XResizeWindow(d_, window_, unsigned(width_), unsigned(height_));
    XFlush(d_);
    resized_ = true;
    if (!fits_on_screen()) disturbed_ = true;
    note("resize to " + std::to_string(width_) + "x" + std::to_string(height_));
}

void Monkey::toggle_mapped() {
    if (mapped_) {
        XUnmapWindow(d_, window_);
        disturbed_ = true;
        note("unmap");
    } else {
        XMapWindow(d_, window_);
        XSync(d_, False);
        XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
        note("map");
    }
    XFlush(d_);
    mapped_ = !mapped_;
}

void Monkey::toggle_cover() {
    if (covered_ && chance(0.6)) {
        XUnmapWindow(d_, cover_);
        XFlush(d_);
        covered_ = false;
        note("uncover");
        return;
    }
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), 0, 0, &ox, &oy, &child);
    const int x = uniform(-50, std::max(width_, 1)), y = uniform(-50, std::max(height_, 1));
    const int w = uniform(1, std::max(width_, 2) + 100), h = uniform(1, std::max(height_, 2) + 100);
    XMoveResizeWindow(d_, cover_, ox + x, oy + y, unsigned(w), unsigned(h));
    XMapRaised(d_, cover_);
    XFlush(d_);
    covered_ = true;
    disturbed_ = true;
    note("cover " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
         std::to_string(h));
}

// ---- another client's events and messages

namespace wild {

// What the wire carries: 16-bit positions and sizes, their edges often.
int coordinate(Rng& rng) {
    switch (uniform(rng, 0, 5)) {
        case 0: return -32768;
        case 1: return 32767;
        case 2: return uniform(rng, -32768, 32767);
        case 3: return uniform(rng, -50, 50);
        default: return uniform(rng, 0, 4000);
    }
}

int size(Rng& rng) {
    switch (uniform(rng, 0, 6)) {
        case 0: return 0;
        case 1: return 65535;
        case 2: return 32768;
        case 3: return uniform(rng, 0, 65535);
        case 4: return uniform(rng, 1, 3);
        default: return uniform(rng, 1, 5000);
    }
}

unsigned state(Rng& rng) { return static_cast<unsigned>(uniform(rng, 0, 0xFFFF)); }

}  // namespace wild

std::string Monkey::forged_event() {
    XEvent e{};
    long mask = NoEventMask;
    // The window the event names: mostly the program's own.
    const int whose = uniform(1, 20);
    const Window named = whose <= 17   ? window_
                         : whose == 18 ? DefaultRootWindow(d_)
                         : whose == 19 ? cover_
                                       : static_cast<Window>(uniform(1, 0x7FFFFFFF));
    const std::string of = named == window_ ? "the window" : "another window";
    std::string what;
    switch (uniform(0, 11)) {
        case 0:
            e.type = DestroyNotify;
            e.xdestroywindow.event = window_;
            e.xdestroywindow.window = named;
            mask = StructureNotifyMask;
            what = "DestroyNotify of " + of;
            break;
        case 1:
            e.type = UnmapNotify;
            e.xunmap.event = window_;
            e.xunmap.window = named;
            e.xunmap.from_configure = chance(0.5);
            mask = StructureNotifyMask;
            what = "UnmapNotify of " + of;
            break;
        case 2:
            e.type = chance(0.5) ? MapNotify : ReparentNotify;
            e.xmap.event = window_;
            e.xmap.window = named;
            if (e.type == ReparentNotify) {
                e.xreparent.parent = chance(0.5) ? DefaultRootWindow(d_) : cover_;
                e.xreparent.x = wild::coordinate(act_rng_);
                e.xreparent.y = wild::coordinate(act_rng_);
            }
            mask = StructureNotifyMask;
            what = e.type == MapNotify ? "MapNotify of " + of : "ReparentNotify of " + of;
            break;
        case 3: {
            e.type = ConfigureNotify;
            XConfigureEvent& c = e.xconfigure;
            c.event = window_;
            c.window = named;
            c.x = wild::coordinate(act_rng_);
            c.y = wild::coordinate(act_rng_);
            c.width = wild::size(act_rng_);
            c.height = wild::size(act_rng_);
            c.border_width = uniform(0, 1) ? uniform(0, 65535) : 1;
            c.above = chance(0.5) ? cover_ : 0;
            c.override_redirect = chance(0.2);
            mask = StructureNotifyMask;
            what = "ConfigureNotify of " + of + " at " + std::to_string(c.x) + "," +
                   std::to_string(c.y) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height);
            break;
        }
        case 4: {
            e.type = Expose;
            XExposeEvent& x = e.xexpose;
            x.window = named;
            x.x = uniform(0, 1) ? uniform(0, 65535) : uniform(0, 1000);
            x.y = uniform(0, 1) ? uniform(0, 65535) : uniform(0, 700);
            x.width = wild::size(act_rng_);
            x.height = wild::size(act_rng_);
            x.count = chance(0.7) ? 0 : uniform(0, 65535);
            mask = ExposureMask;
            what = "Expose of " + of + " at " + std::to_string(x.x) + "," + std::to_string(x.y) +
                   " " + std::to_string(x.width) + "x" + std::to_string(x.height) + " count " +
                   std::to_string(x.count);
            break;
        }
        case 5:
            if (chance(0.5)) {
                e.type = NoExpose;
                e.xnoexpose.drawable = named;
                e.xnoexpose.major_code = uniform(0, 255);
                what = "NoExpose of " + of;
            } else {
                e.type = GraphicsExpose;
                XGraphicsExposeEvent& g = e.xgraphicsexpose;
                g.drawable = named;
                g.x = uniform(0, 65535);
                g.y = uniform(0, 65535);
                g.width = wild::size(act_rng_);
                g.height = wild::size(act_rng_);
                g.count = uniform(0, 3);
                g.major_code = 62;  // CopyArea
                what = "GraphicsExpose of " + of;
            }
            break;
        case 6:
            e.type = VisibilityNotify;
            e.xvisibility.window = named;
            e.xvisibility.state = chance(0.8) ? uniform(0, 2) : uniform(3, 255);
            mask = VisibilityChangeMask;
            what = "VisibilityNotify of " + of + ", state " + std::to_string(e.xvisibility.state);
            break;
        case 7:
        case 8:
        case 9: {
            static const int types[] = {KeyPress,     KeyRelease,  ButtonPress, ButtonRelease,
                                        MotionNotify, EnterNotify, LeaveNotify};
            e.type = types[uniform(0, 6)];
            // Key, button, motion and crossing events share these fields.
            XKeyEvent& k = e.xkey;
            k.window = named;
            k.root = DefaultRootWindow(d_);
            k.subwindow = chance(0.8) ? 0 : cover_;
            k.time = static_cast<Time>(uniform(0, 0x7FFFFFFF));
            k.x = wild::coordinate(act_rng_);
            k.y = wild::coordinate(act_rng_);
            k.x_root = wild::coordinate(act_rng_);
            k.y_root = wild::coordinate(act_rng_);
            k.state = wild::state(act_rng_);
            k.keycode = static_cast<unsigned>(uniform(0, 255));  // the button, for a button
            k.same_screen = chance(0.9);
            static const char* const names[] = {"KeyPress",      "KeyRelease",   "ButtonPress",
                                                "ButtonRelease", "MotionNotify", "EnterNotify",
                                                "LeaveNotify"};
            const int index = static_cast<int>(
                std::find(std::begin(types), std::end(types), e.type) - std::begin(types));
            what = std::string(names[index]) + " to " + of + " at " + std::to_string(k.x) + "," +
                   std::to_string(k.y) + ", detail " + std::to_string(k.keycode) + ", state 0x" +
                   [](unsigned s) {
                       char b[8];
                       std::snprintf(b, sizeof b, "%x", s);
                       return std::string(b);
                   }(k.state);
            mask = e.type == KeyPress        ? KeyPressMask
                   : e.type == KeyRelease    ? KeyReleaseMask
                   : e.type == ButtonPress   ? ButtonPressMask
                   : e.type == ButtonRelease ? ButtonReleaseMask
                   : e.type == MotionNotify  ? PointerMotionMask
                                             : EnterWindowMask;
            break;
        }
        case 10:
            e.type = chance(0.5) ? FocusIn : FocusOut;
            e.xfocus.window = named;
            e.xfocus.mode = uniform(0, 3);
            e.xfocus.detail = uniform(0, 7);
            mask = FocusChangeMask;
            what = e.type == FocusIn ? "FocusIn" : "FocusOut";
            break;
        default:
            e.type = PropertyNotify;
            e.xproperty.window = named;
            e.xproperty.atom = static_cast<Atom>(uniform(1, 300));
            e.xproperty.state = uniform(0, 1);
            mask = PropertyChangeMask;
            what = "PropertyNotify of " + of;
            break;
    }
    // No mask: to the client that made the window. A mask: to every
    // client that selected it there, the program among them.
    if (chance(0.5)) mask = NoEventMask;
    XSendEvent(d_, window_, False, mask, &e);
    XFlush(d_);
    what = "a synthetic " + what;
    note(what);
    return what;
}

std::string Monkey::client_message() {
    XEvent e{};
    XClientMessageEvent& m = e.xclient;
    m.type = ClientMessage;
    m.window = window_;
    const Atom protocols = XInternAtom(d_, "WM_PROTOCOLS", False);
    const Atom wm_delete = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    const Atom sync = XInternAtom(d_, "_RAVELMON_SYNC", False);
    const Atom ping = XInternAtom(d_, "_NET_WM_PING", False);
    const std::vector<Atom> types = {protocols, sync, ping,
                                     wm_delete, 0,    static_cast<Atom>(uniform(1, 0x1FFFFFFF))};
    auto random_data = [&] {
        for (char& b : m.data.b) b = static_cast<char>(uniform(0, 255));
    };
    std::string what;
    switch (uniform(0, 9)) {
        case 0:
        case 1: {
            m.message_type = pick(types);
            static const std::vector<int> formats = {8, 16, 32, 32, 0, 7};
            m.format = pick(formats);
            random_data();
            if (m.format == 32) {
                for (long& l : m.data.l)
                    l = static_cast<long>(static_cast<std::int32_t>(uniform(INT32_MIN, INT32_MAX)));
            }
            what = "a ClientMessage of format " + std::to_string(m.format) + " with random data";
            break;
        }
        case 2:
        case 3:
            // Bytes that read as WM_DELETE_WINDOW through the first long
            // item; only a format-32 message is a close request.
            m.message_type = chance(0.8) ? protocols : pick(types);
            m.format = chance(0.5) ? 8 : 16;
            if (m.format == 8) {
                for (int i = 0; i < 4; ++i)
                    m.data.b[i] = static_cast<char>((wm_delete >> (8 * i)) & 0xFF);
            } else {
                m.data.s[0] = static_cast<short>(wm_delete & 0xFFFF);
                m.data.s[1] = static_cast<short>((wm_delete >> 16) & 0xFFFF);
            }
            what = "a ClientMessage of format " + std::to_string(m.format) +
                   " whose bytes spell WM_DELETE_WINDOW";
            break;
        case 4:
            m.message_type = protocols;
            m.format = 32;
            m.data.l[0] = static_cast<long>(ping);
            m.data.l[1] = chance(0.5) ? CurrentTime : uniform(0, 0x7FFFFFFF);
            m.data.l[2] = static_cast<long>(chance(0.8) ? window_ : cover_);
            what = "a _NET_WM_PING";
            break;
        case 5:
        case 6:
            m.message_type = sync;
            m.format = chance(0.5) ? 32 : chance(0.5) ? 8 : 16;
            random_data();
            // Numbers below zero never meet the harness's own.
            if (m.format == 32) m.data.l[0] = -static_cast<long>(uniform(1, INT32_MAX));
            what = "a _RAVELMON_SYNC of format " + std::to_string(m.format);
            break;
        default: {
            static const std::vector<std::string> names = {"WM_TAKE_FOCUS", "_NET_WM_SYNC_REQUEST",
                                                           "WM_SAVE_YOURSELF", "_RAVELMON_SYNC"};
            m.message_type = protocols;
            m.format = 32;
            m.data.l[0] =
                static_cast<long>(chance(0.7) ? XInternAtom(d_, pick(names).c_str(), False)
                                              : static_cast<Atom>(uniform(0, 1000)));
            m.data.l[1] = uniform(0, 0x7FFFFFFF);
            what = "a WM_PROTOCOLS message of another protocol";
            break;
        }
    }
    // A format-32 message naming WM_DELETE_WINDOW first is a close
    // request, which only the end of a session sends.
    if (m.format == 32 && static_cast<Atom>(m.data.l[0] & 0xFFFFFFFF) == wm_delete) ++m.data.l[0];
    XSendEvent(d_, window_, False, NoEventMask, &e);
    XFlush(d_);
    note(what);
    return what;
}

// A flood of sync messages from another client, then one of ours at its
// end: the flood must be worked through in time, cost few answers (a run
// of queued syncs is answered once) and leave the private memory no
// higher than the events' own cells. Xlib reads until the connection is
// empty and keeps a queue cell for every event one read took in until
// the display closes, so a read that falls behind the flood keeps about
// a quarter KiB an event whatever the program does (the sanitizer's
// quarantine adds as much again); more than that is the program's.
bool Monkey::sync_flood() {
    static const std::vector<int> sizes = {1000, 5000, 20000, 50000, 100000};
    const int count = pick(sizes);
    const std::string what = "a flood of " + std::to_string(count) + " _RAVELMON_SYNC messages";
    note(what);
    const long before = rss_anon_kib(app_->pid());
    const Atom sync = XInternAtom(d_, "_RAVELMON_SYNC", False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d_, window_, &attributes) &&
        (attributes.your_event_mask & PropertyChangeMask) == 0) {
        XSelectInput(d_, window_, attributes.your_event_mask | PropertyChangeMask);
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = sync;
    e.xclient.format = 32;
    for (int i = 0; i < count; ++i) {
        e.xclient.data.l[0] = -static_cast<long>(uniform(1, 999999));
        XSendEvent(d_, window_, False, NoEventMask, &e);
    }
    const long last = -(1000000 + ++flood_number_);
    e.xclient.data.l[0] = last;
    XSendEvent(d_, window_, False, NoEventMask, &e);
    XFlush(d_);
    const auto sent = Clock::now();
    // Its answers come as property changes; they are taken off the queue
    // in batches and the number read once a batch, not once an answer.
    const double allowed = hang_seconds + count / 10000.0;
    const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(allowed));
    bool answered = false;
    long answers = 0;
    while (!answered && Clock::now() < give_up) {
        bool any = false;
        XEvent got;
        while (XCheckTypedWindowEvent(d_, window_, PropertyNotify, &got)) {
            any = true;
            if (got.xproperty.atom == sync) ++answers;
        }
        if (any) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d_, window_, sync, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data != nullptr && format == 32 && items == 1) {
                answered = *reinterpret_cast<long*>(data) == last;
            }
            if (data != nullptr) XFree(data);
            continue;
        }
        app_->discard_out();
        drain_fifo();
        if (app_->wait_exit_unread(0) >= 0) break;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, 100);
        XEventsQueued(d_, QueuedAfterReading);
    }
    if (!synced(what)) return false;
    if (ended_) return true;
    if (!answered) {
        return fail("the last of " + what + " had no answer within " +
                    std::to_string(static_cast<int>(allowed)) + " s (hung)");
    }
    const std::string took = "answered in " + seconds_since(sent) + " s";
    // Answered one by one, a flood is as many answers; run by run, a
    // small share of it.
    const long most_answers = count / 4 + 16;
    if (answers > most_answers) {
        return fail(what + " (" + took + ") had " + std::to_string(answers) +
                    " answers (at most " + std::to_string(most_answers) + ")");
    }
    // Given back once the flood is through, or kept for good.
    flood_cells_kib_ = std::max(flood_cells_kib_, static_cast<long>(count / 2));
    const long bound = options_.rss_growth_kib + count / 2;
    long after = rss_anon_kib(app_->pid());
    const auto settle = Clock::now() + std::chrono::seconds(1);
    while (after - before > bound && Clock::now() < settle) {
        poll(nullptr, 0, 50);
        after = rss_anon_kib(app_->pid());
    }
    if (after - before > bound) {
        return fail(what + " (" + took + ") raised private memory from " + std::to_string(before) +
                    " to " + std::to_string(after) + " KiB, and it stayed (bound " +
                    std::to_string(bound) + " KiB: Xlib's queue cells and the margin)");
    }
    note("RssAnon " + std::to_string(before) + " -> " + std::to_string(after) +
         " KiB over the flood, " + std::to_string(answers) + " answers, " + took);
    return true;
}

// ---- slab data

void Monkey::slab_change() {
    std::string what = fixture_->change(act_rng_);
    if (chance(0.7)) {  // taken at once by the Refresh button
        const int x = refresh_x + uniform(5, refresh_w - 5);
        const int y = refresh_y + uniform(3, refresh_h - 3);
        xh::click(d_, window_, x, y);
        what += ", click Refresh";
    }
    note(what);
}

// The data changes, and the program is left alone for its timed sample
// (after two quiet seconds, when sampling is on).
bool Monkey::quiet_sample() {
    note(fixture_->change(act_rng_) + ", wait for a timed sample");
    app_->discard_out();
    const bool sampled = app_->wait_for_stdout("total slab: ", 3.0);
    note(sampled ? "a timed sample" : "no timed sample (sampling off)");
    return synced("a timed sample of changed slab data");
}

enum class Action {
    motion,
    button,
    key,
    typing,
    resize,
    map_or_unmap,
    cover,
    forged_event,
    client_message,
    sync_flood,
    slab_change,
    quiet_sample
};

// One random action, then a sync.
bool Monkey::act() {
    // In ten-thousandths: the input of a user first; another client's
    // events and messages, and in some sessions changing slab data, beside
    // it. A flood or a quiet wait costs a second or two, so a minute holds
    // about three floods and two waits.
    const bool slab = setup_.slab;
    const bool shot = setup_.shot.on;
    const std::vector<std::pair<int, Action>> weights = {
        {3000, Action::motion},
        {2200, Action::button},
        {2200, Action::key},
        {shot ? 0 : 200, Action::typing},
        {700, Action::resize},
        {300, Action::map_or_unmap},
        {400, Action::cover},
        {500, Action::forged_event},
        {400, Action::client_message},
        {shot ? 0 : 3, Action::sync_flood},
        {slab ? 600 : 0, Action::slab_change},
        {slab && !shot ? 5 : 0, Action::quiet_sample}};
    int total = 0;
    for (const auto& [weight, action] : weights) total += weight;
    int roll = uniform(1, total);
    Action chosen = Action::motion;
    for (const auto& [weight, action] : weights) {
        if ((roll -= weight) <= 0) {
            chosen = action;
            break;
        }
    }
    // An unmapped window comes back soon.
    if (!mapped_ && chance(0.3)) chosen = Action::map_or_unmap;
    switch (chosen) {
        case Action::motion: pointer_motion(); return synced("pointer motion");
        case Action::button: button_press_release(); return synced("a button");
        case Action::key: key_press(); return synced("a key");
        case Action::typing: return typed_run() && synced("typing");
        case Action::resize: resize(); return synced("a resize");
        case Action::map_or_unmap: toggle_mapped(); return synced(mapped_ ? "a map" : "an unmap");
        case Action::cover: toggle_cover(); return synced("a covering window");
        case Action::forged_event: return synced(forged_event());
        case Action::client_message: return synced(client_message());
        case Action::sync_flood: return sync_flood();
        case Action::slab_change: slab_change(); return synced("changed slab data");
        case Action::quiet_sample: return quiet_sample();
    }
    return false;
}

// A server of the session's depth (the last one, if it has that depth)
// and the program on it with the session's theme, mode and options.
Monkey::Start Monkey::start_program(const SessionSetup& setup) {
    setup_ = setup;
    session_start_ = Clock::now();
    act_rng_.seed(setup.seed);
    ended_ = false;
    ended_during_.clear();
    if (!server_ || server_depth_ != setup.depth) {
        app_.reset();
        server_.reset();
        server_ = std::make_unique<xh::Xvfb>(screen_width, screen_height, setup.depth);
        server_depth_ = setup.depth;
        if (!server_->ok()) {
            fail("Xvfb did not start at depth " + std::to_string(setup.depth));
            return Start::failed;
        }
    }
    d_ = server_->display();
    XSetErrorHandler(ignore_errors);  // a window gone with its program is no fault here
    note("session " + std::to_string(session_index_) + ": " + describe(setup, work_.path()));
    if (!prepare_files(setup) || !check_refusals(setup)) return Start::failed;

    xh::LaunchOptions launch = launch_for(setup, setup.args);
    std::string slab_note;
    if (setup.slab) {
        slab_note = fixture_->reset(act_rng_);
        std::vector<std::string> command = {launch.binary};
        command.insert(command.end(), launch.args.begin(), launch.args.end());
        command = monkey::with_slab_fixture(slab_mount_, fixture_->path(), command);
        launch.binary = command[0];
        launch.args.assign(command.begin() + 1, command.end());
        note(slab_note);
    }
    app_ = std::make_unique<xh::AppProcess>(launch);
    // Until the window is mapped or the program has ended; its output is
    // read meanwhile, so that a first table larger than a pipe holds does
    // not keep it from mapping.
    window_ = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (window_ == 0 && Clock::now() < give_up) {
        window_ = server_->wait_for_window(title, 0.2);
        app_->discard_out();
        drain_fifo();
        if (window_ == 0 && app_->wait_exit_unread(0) >= 0) break;
    }
    if (window_ == 0) {
        const int status = app_->wait_exit(5.0);
        const std::string said = first_line(app_->err());
        if (sanitizer_report(app_->err())) {
            fail("sanitizer report at start-up");
            return Start::failed;
        }
        // A FIFO may be refused at once, with a message.
        if (setup.log.kind == LogKind::fifo && status == 2 && said.rfind("error: ", 0) == 0) {
            note("refused to log to a FIFO: " + said);
            return Start::refused;
        }
        fail(status < 0 ? "no window within 30 s, and the program still runs (start-up hangs)"
                        : "no window: the program ended with status " + std::to_string(status) +
                              " saying '" + said + "'");
        return Start::failed;
    }

    mapped_ = true;
    covered_ = false;
    resized_ = false;
    disturbed_ = false;
    width_ = setup.width != 0 ? setup.width : 960;
    height_ = setup.height != 0 ? setup.height : 680;
    if (setup.fullscreen) {
        width_ = DisplayWidth(d_, DefaultScreen(d_)) - 2;
        height_ = DisplayHeight(d_, DefaultScreen(d_)) - 2;
    }
    typed_ = 0;
    held_buttons_.clear();
    XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d_, DefaultScreen(d_));
    cover_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (!check_start_size()) return Start::failed;
    if (!fits_on_screen()) disturbed_ = true;
    return synced("start-up") ? Start::ok : Start::failed;
}

// Whether the whole window lies on the screen. Past its edges the server
// has no pixels of it to give, and only a retained frame can be captured.
bool Monkey::fits_on_screen() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window_, &a)) return true;
    const int border = 2 * a.border_width;
    return a.x >= 0 && a.y >= 0 && a.x + a.width + border <= DisplayWidth(d_, DefaultScreen(d_)) &&
           a.y + a.height + border <= DisplayHeight(d_, DefaultScreen(d_));
}

// In the immediate mode an Expose is answered by a whole repaint, the
// window drawn afresh from the widgets' state: the window as the repaints
// of what changed left it must be that same picture, or a difference was
// missed. Only while nothing of another client lies over the window or
// the screen's edge cuts it; a timed sample between the two pictures
// (its report on standard output) leaves the comparison moot.
bool Monkey::check_whole_repaint() {
    if (setup_.render_mode != "immediate" || setup_.shot.on || !mapped_ || covered_ || ended_ ||
        !fits_on_screen())
        return true;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window_, &a) || a.map_state != IsViewable) return true;
    if (!xh::sync_with_program(d_, window_, hang_seconds)) return synced("a whole repaint");
    app_->discard_out();
    const std::vector<std::uint32_t> shown =
        xh::window_pixels(d_, window_, 0, 0, a.width, a.height);
    xh::send_expose(d_, window_, 0, 0, a.width, a.height);
    if (!xh::sync_with_program(d_, window_, hang_seconds)) return synced("a whole repaint");
    const std::vector<std::uint32_t> whole =
        xh::window_pixels(d_, window_, 0, 0, a.width, a.height);
    if (!app_->out().empty()) return true;  // a sample came between
    for (std::size_t i = 0; i < shown.size() && i < whole.size(); ++i) {
        if (shown[i] == whole[i]) continue;
        char where[128];
        std::snprintf(where, sizeof where, "at %zu,%zu: %06x, a whole repaint %06x",
                      i % std::size_t(a.width), i / std::size_t(a.width), shown[i], whole[i]);
        return fail(std::string("the window differs from a whole repaint of the same state ") +
                    where);
    }
    return true;
}

// The window has the size its options ask for.
bool Monkey::check_start_size() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window_, &a)) return true;  // gone already: the sync tells
    if (a.width == width_ && a.height == height_) return true;
    return fail("the window is " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                ", not the " + std::to_string(width_) + "x" + std::to_string(height_) +
                " its options ask for");
}

// The session's actions, and the floor of the private memory in its
// second quarter and in its last: a leak lifts the floor, a repaint's
// passing buffers do not.
bool Monkey::play(const SessionSetup& setup) {
    const long quarter = setup.actions / 4;
    long early_floor = -1, late_floor = -1;
    flood_cells_kib_ = 0;
    for (long i = 0; i < setup.actions; ++i) {
        if (options_.actions >= 0 && action_index_ >= options_.actions) break;
        if (options_.actions < 0 && Clock::now() >= deadline_) break;
        if (ended_) {  // the rest counted as done, so that a replay meets the same numbers
            action_index_ += setup.actions - i;
            break;
        }
        if (!act()) return false;
        // Every few actions, the picture against a whole repaint of it.
        if (i % 8 == 7 && !check_whole_repaint()) return false;
        if (options_.verbose && !ended_)
            std::printf("    RssAnon %ld KiB\n", rss_anon_kib(app_->pid()));
        ++action_index_;
        if (i % 10 != 0 || ended_) continue;
        long* floor = i >= quarter && i < 2 * quarter ? &early_floor
                      : i >= setup.actions - quarter  ? &late_floor
                                                      : nullptr;
        if (floor == nullptr) continue;
        const long rss = rss_anon_kib(app_->pid());
        *floor = *floor < 0 ? rss : std::min(*floor, rss);
    }
    if (setup.shot.on) return true;  // end_screenshot_session tells how it went
    const std::string described = describe(setup, work_.path());
    if (early_floor < 0 || late_floor < 0) {
        std::printf("monkey: session %d (%s): cut short by the time limit\n", session_index_,
                    described.c_str());
        return true;
    }
    std::printf("monkey: session %d (%s): %ld actions in %.1f s, RssAnon floor %ld -> %ld KiB\n",
                session_index_, described.c_str(), setup.actions, session_seconds(), early_floor,
                late_floor);
    // The cells a flood left in Xlib's queue are reused, never given back.
    const long bound = options_.rss_growth_kib + flood_cells_kib_;
    if (late_floor - early_floor > bound) {
        return fail("private memory grew by " + std::to_string(late_floor - early_floor) +
                    " KiB (bound " + std::to_string(bound) + " KiB)");
    }
    return true;
}

// What the log holds after the program's end: the rows of this run, the
// earlier ones untouched.
bool Monkey::check_log() {
    const LogPlan& log = setup_.log;
    if (log.kind == LogKind::none) return true;
    std::string rows;
    monkey::Header header = monkey::Header::first;
    if (log.kind == LogKind::fifo) {
        // The writer has gone: what is left, then the end.
        drain_fifo();
        close(fifo_fd_);
        fifo_fd_ = -1;
        rows = fifo_text_;
        header = monkey::Header::either;
    } else {
        rows = xh::read_file(log.file);
        if (log.kind == LogKind::append) {
            if (rows.compare(0, log.earlier.size(), log.earlier) != 0)
                return fail("the earlier rows of " + log.file + " were changed");
            rows.erase(0, log.earlier.size());
            header = monkey::Header::none;
        }
    }
    const std::string wrong = monkey::check_log_rows(rows, header);
    if (!wrong.empty()) return fail("the CSV log " + log.file + ": " + wrong);
    return true;
}

// Buttons released, the window mapped, and a close request that must end
// the program with status 0 and nothing from the sanitizers.
bool Monkey::close_program() {
    if (setup_.shot.on) return end_screenshot_session();
    for (int held : held_buttons_) xh::release_button(d_, held);
    held_buttons_.clear();
    if (!mapped_) toggle_mapped();
    if (!synced("the end of the session")) return false;
    note("close");
    XDestroyWindow(d_, cover_);
    xh::send_wm_delete(d_, window_);
    const int status = app_->wait_exit(30.0);
    drain_fifo();
    if (sanitizer_report(app_->err())) return fail("sanitizer report at the end");
    const std::string x_error = x_error_line(app_->err());
    if (!x_error.empty()) return fail("by its end the program reported: " + x_error);
    if (status != 0) return fail("the window close ended with status " + std::to_string(status));
    if (!check_log()) return false;
    app_.reset();
    return true;
}

// A session started with --screenshot ends by itself: status 0 and a PNG
// of the window, or status 1 and the documented failure (for a name no
// file system takes; a capture of a window unmapped or covered meanwhile
// may fail too). No temporary file is left behind.
bool Monkey::end_screenshot_session() {
    for (int held : held_buttons_) xh::release_button(d_, held);
    held_buttons_.clear();
    note("wait for the screenshot");
    const int status = app_->wait_exit(30.0);
    XDestroyWindow(d_, cover_);
    XFlush(d_);
    const ShotPlan& shot = setup_.shot;
    const std::string err = app_->err();
    if (status < 0) return fail("no end within 30 s of a session started with --screenshot");
    if (sanitizer_report(err)) return fail("sanitizer report at the screenshot");
    const std::string x_error = x_error_line(err);
    if (!x_error.empty()) return fail("at the screenshot the program reported: " + x_error);
    const std::string written = "screenshot written to " + shot.path;
    const std::string cannot = "error: cannot write screenshot " + shot.path;
    const std::string said =
        "status " + std::to_string(status) + ", saying '" + first_line(err) + "' (it ended " +
        (ended_during_.empty() ? "while the monkey waited" : "by the end of " + ended_during_) +
        ")";
    // The capture comes before the file: a window unmapped, covered or past
    // the screen's edges meanwhile may fail it first.
    static const std::vector<std::string> capture_failures = {
        "error: XGetImage failed", "error: the window is covered by another window",
        "error: screenshot is solid black after retries"};
    bool capture_failed = false;
    for (const std::string& line : capture_failures)
        capture_failed = capture_failed || has_line(err, line);
    capture_failed = capture_failed && status == 1 && disturbed_;
    std::string outcome = "'" + first_line(err) + "'";
    if (capture_failed) {
        outcome += " (the window unmapped, covered or past the screen meanwhile)";
    } else if (shot.must_fail) {
        if (status != 1 || !has_line(err, cannot))
            return fail("--screenshot to a name no file system takes ended with " + said +
                        "; want status 1 and '" + cannot + "'");
        outcome += " as it must";
    } else if (status == 0) {
        outcome = "a PNG of the window";
        if (shot.quiet && has_line(err, written))
            return fail("--quiet, and still '" + written + "'");
        if (!shot.quiet && !has_line(err, written))
            return fail("--screenshot ended with " + said + ", and no '" + written + "'");
        const bool size_known = !resized_;
        const std::string wrong = monkey::check_screenshot_png(shot.file, size_known ? width_ : 0,
                                                               size_known ? height_ : 0);
        if (!wrong.empty())
            return fail("--screenshot ended with " + said + ", and the file " + shot.file + ": " +
                        wrong);
    } else {
        return fail("--screenshot ended with " + said);
    }
    if (status != 0 && !shot.replaces && xh::path_exists(shot.file))
        return fail("a failed screenshot left " + shot.file);
    // The temporary file the picture was written to first, hidden beside
    // it (the monkey makes no hidden files of its own).
    const std::filesystem::path target(shot.file);
    std::error_code ignored;
    if (std::filesystem::is_directory(target.parent_path(), ignored)) {
        for (const auto& entry :
             std::filesystem::directory_iterator(target.parent_path(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.')
                return fail("a temporary file is left beside the screenshot: " +
                            short_path(name, work_.path()));
        }
    }
    std::filesystem::remove(target, ignored);
    drain_fifo();
    if (!check_log()) return false;
    app_.reset();
    std::printf(
        "monkey: session %d (%s): %ld actions, then in %.1f s the screenshot: status %d, %s\n",
        session_index_, describe(setup_, work_.path()).c_str(), setup_.actions, session_seconds(),
        status, outcome.c_str());
    return true;
}

bool Monkey::run_session(const SessionSetup& setup) {
    bool ok = false;
    switch (start_program(setup)) {
        case Start::ok: ok = play(setup) && close_program(); break;
        case Start::refused: ok = true; break;
        case Start::failed: break;
    }
    if (fifo_fd_ >= 0) {
        close(fifo_fd_);
        fifo_fd_ = -1;
    }
    // The session's files go (a screenshot at the largest size is 100 MB).
    std::error_code ignored;
    if (ok)
        std::filesystem::remove_all(work_.path() + "/" + std::to_string(session_index_), ignored);
    std::fflush(stdout);
    return ok;
}

int Monkey::run() {
    std::printf("monkey: seed %llu, %g s, %s\n", options_.seed, options_.seconds,
                options_.binary.c_str());
    if (themes_.empty()) {
        std::fputs("monkey: the program lists no themes\n", stderr);
        return 1;
    }
    if (work_.path().empty()) {
        std::fputs("monkey: cannot make a temporary folder\n", stderr);
        return 1;
    }
    const std::string fixture = work_.file("slabinfo");
    slab_mount_ = monkey::find_slab_mount(fixture);
    if (slab_mount_.unshare.empty()) {
        std::printf(
            "monkey: no changing slab data (no way to mount a file over /proc/slabinfo: %s)\n",
            slab_mount_.why_not.c_str());
    } else {
        fixture_ = std::make_unique<monkey::SlabFixture>(fixture);
        std::printf("monkey: changing slab data over /proc/slabinfo through %s\n",
                    slab_mount_.how.c_str());
    }
    std::fflush(stdout);
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options_.seconds));
    for (;;) {
        const bool time_up = options_.actions < 0 && Clock::now() >= deadline_;
        const bool actions_done = options_.actions >= 0 && action_index_ >= options_.actions;
        if (time_up || actions_done) break;
        if (!run_session(next_setup())) return 1;
        ++session_index_;
    }
    std::printf("monkey: passed: %ld actions in %d sessions, slowest answer %.0f ms (seed %llu)\n",
                action_index_, session_index_, slowest_answer_ * 1000, options_.seed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Monkey monkey(options);
    return monkey.run();
}
