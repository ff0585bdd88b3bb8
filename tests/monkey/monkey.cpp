// SPDX-License-Identifier: MIT
// Monkey test: random input thrown at the real window for a fixed time.
//
// The program under test (meant to be built with AddressSanitizer and
// UBSan) runs on a private Xvfb in sessions, each started afresh with a
// theme (now and then none, or BRAMBLE_ROUNDED=0), a render mode and a
// screen depth. Into each session go pointer motion, presses and releases
// of buttons 1 to 5 anywhere, key presses (digits, letters, arrows,
// Return, space, BackSpace, Home, End, the graph's zoom keys), typed runs
// of a few hundred characters, resizes from 1x1 to 4000x3000, unmapping and
// mapping, and another window covering part of it. After every action the
// driver syncs with the program (an answer within 5 s or it counts as
// hung), and every session ends with a window close that must give
// status 0.
//
// It fails on a sanitizer report, a crash, a hang, an unclean end or
// growth of the program's private resident memory (RssAnon) beyond a
// bound, and prints the seed and the command that replays the run. Every
// choice comes from the one seeded generator, so a seed replays the same
// actions; --actions stops right after the one that failed.
//
//   ravelmon_monkey [--binary PATH] [--seconds N] [--seed S] [--actions N]
//                   [--rss-growth-kib N] [--verbose]

// The harness (with GoogleTest) before Xlib's macros.
#include "harness/xharness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct SessionSetup {
    std::string theme;  // empty: none
    bool rounded_off = false;
    std::string render_mode;
    int depth = 24;
    long actions = 0;
};

std::string describe(const SessionSetup& s) {
    std::string d = "theme " + (s.theme.empty() ? std::string("none") : s.theme);
    if (s.rounded_off) d += ", BRAMBLE_ROUNDED=0";
    d += ", render mode " + s.render_mode + ", depth " + std::to_string(s.depth);
    return d;
}

class Monkey {
public:
    explicit Monkey(const Options& options)
        : options_(options), rng_(options.seed), themes_(list_themes(options.binary)) {}

    int run();

private:
    // ---- random choices
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(uniform(0, static_cast<int>(from.size()) - 1))];
    }

    SessionSetup next_setup();
    bool run_session(const SessionSetup& setup);
    bool start_program(const SessionSetup& setup);
    bool play(const SessionSetup& setup);
    bool close_program();
    bool act();
    bool synced(const std::string& what);
    bool fail(const std::string& why);
    void note(const std::string& action);

    // ---- actions
    void pointer_motion();
    void button_press_release();
    void key_press();
    bool typed_run();
    void resize();
    void toggle_mapped();
    void toggle_cover();
    void point(int& x, int& y);

    const Options& options_;
    std::mt19937_64 rng_;
    std::vector<std::string> themes_;
    std::vector<std::string> theme_order_;
    Clock::time_point deadline_;
    long action_index_ = 0;
    int session_index_ = 0;
    std::deque<std::string> recent_;
    double slowest_answer_ = 0;  // seconds, for the summary

    std::unique_ptr<xh::Xvfb> server_;
    int server_depth_ = 0;
    std::unique_ptr<xh::AppProcess> app_;
    SessionSetup setup_;
    Display* d_ = nullptr;
    Window window_ = 0;
    Window cover_ = 0;
    bool mapped_ = true;
    bool covered_ = false;
    int width_ = 960, height_ = 680;
    int typed_ = 0;
    std::vector<int> held_buttons_;
};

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
    s.rounded_off = !s.theme.empty() && chance(0.2);
    static const std::vector<std::string> modes = {"retained", "retained", "dirty", "immediate"};
    s.render_mode = pick(modes);
    // Now and then a screen of another depth: 16 bits take the plain
    // shapes, 30 bits the blend through the visual's masks.
    const int depth_roll = uniform(1, 20);
    s.depth = depth_roll <= 3 ? 16 : depth_roll <= 5 ? 30 : 24;
    s.actions = uniform(150, 500);
    return s;
}

void Monkey::note(const std::string& action) {
    recent_.push_back(std::to_string(action_index_) + ": " + action);
    if (options_.verbose) std::printf("  %s\n", recent_.back().c_str());
    if (recent_.size() > 40) recent_.pop_front();
}

bool Monkey::fail(const std::string& why) {
    std::fprintf(stderr, "monkey: FAILED at action %ld (session %d: %s): %s\n", action_index_,
                 session_index_, describe(setup_).c_str(), why.c_str());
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
    }
    slowest_answer_ =
        std::max(slowest_answer_, std::chrono::duration<double>(Clock::now() - sent).count());
    const int status = app_->wait_exit_unread(0);
    if (status >= 0) {
        app_->wait_exit(5.0);
        return fail("the program ended with status " + std::to_string(status) + " after " + what);
    }
    if (sanitizer_report(app_->err())) return fail("sanitizer report after " + what);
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
    note("resize to " + std::to_string(width_) + "x" + std::to_string(height_));
}

void Monkey::toggle_mapped() {
    if (mapped_) {
        XUnmapWindow(d_, window_);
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
    note("cover " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
         std::to_string(h));
}

enum class Action { motion, button, key, typing, resize, map_or_unmap, cover };

// One random action, then a sync.
bool Monkey::act() {
    static const std::vector<std::pair<int, Action>> weights = {
        {30, Action::motion}, {22, Action::button},      {22, Action::key}, {2, Action::typing},
        {7, Action::resize},  {3, Action::map_or_unmap}, {4, Action::cover}};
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
    }
    return false;
}

// A server of the session's depth (the last one, if it has that depth)
// and the program on it with the session's theme and mode.
bool Monkey::start_program(const SessionSetup& setup) {
    setup_ = setup;
    if (!server_ || server_depth_ != setup.depth) {
        app_.reset();
        server_.reset();
        server_ = std::make_unique<xh::Xvfb>(screen_width, screen_height, setup.depth);
        server_depth_ = setup.depth;
        if (!server_->ok())
            return fail("Xvfb did not start at depth " + std::to_string(setup.depth));
    }
    d_ = server_->display();
    XSetErrorHandler(ignore_errors);  // a window gone with its program is no fault here

    xh::LaunchOptions launch;
    launch.binary = options_.binary;
    launch.display = server_->name();
    if (!setup.theme.empty()) launch.args = {"--theme", setup.theme};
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
    app_ = std::make_unique<xh::AppProcess>(launch);
    window_ = server_->wait_for_window(title, 30.0);
    note("session " + std::to_string(session_index_) + ": " + describe(setup));
    if (window_ == 0) return fail("no window");

    mapped_ = true;
    covered_ = false;
    width_ = 960;
    height_ = 680;
    typed_ = 0;
    held_buttons_.clear();
    XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d_, DefaultScreen(d_));
    cover_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    return synced("start-up");
}

// The session's actions, and the floor of the private memory in its
// second quarter and in its last: a leak lifts the floor, a repaint's
// passing buffers do not.
bool Monkey::play(const SessionSetup& setup) {
    const long quarter = setup.actions / 4;
    long early_floor = -1, late_floor = -1;
    for (long i = 0; i < setup.actions; ++i) {
        if (options_.actions >= 0 && action_index_ >= options_.actions) break;
        if (options_.actions < 0 && Clock::now() >= deadline_) break;
        if (!act()) return false;
        if (options_.verbose) std::printf("    RssAnon %ld KiB\n", rss_anon_kib(app_->pid()));
        ++action_index_;
        if (i % 10 != 0) continue;
        long* floor = i >= quarter && i < 2 * quarter ? &early_floor
                      : i >= setup.actions - quarter  ? &late_floor
                                                      : nullptr;
        if (floor == nullptr) continue;
        const long rss = rss_anon_kib(app_->pid());
        *floor = *floor < 0 ? rss : std::min(*floor, rss);
    }
    if (early_floor < 0 || late_floor < 0) {
        std::printf("monkey: session %d (%s): cut short by the time limit\n", session_index_,
                    describe(setup).c_str());
        return true;
    }
    std::printf("monkey: session %d (%s): %ld actions, RssAnon floor %ld -> %ld KiB\n",
                session_index_, describe(setup).c_str(), setup.actions, early_floor, late_floor);
    if (late_floor - early_floor > options_.rss_growth_kib) {
        return fail("private memory grew by " + std::to_string(late_floor - early_floor) +
                    " KiB (bound " + std::to_string(options_.rss_growth_kib) + " KiB)");
    }
    return true;
}

// Buttons released, the window mapped, and a close request that must end
// the program with status 0 and nothing from the sanitizers.
bool Monkey::close_program() {
    for (int held : held_buttons_) xh::release_button(d_, held);
    held_buttons_.clear();
    if (!mapped_) toggle_mapped();
    if (!synced("the end of the session")) return false;
    note("close");
    XDestroyWindow(d_, cover_);
    xh::send_wm_delete(d_, window_);
    const int status = app_->wait_exit(30.0);
    if (sanitizer_report(app_->err())) return fail("sanitizer report at the end");
    if (status != 0) return fail("the window close ended with status " + std::to_string(status));
    app_.reset();
    return true;
}

bool Monkey::run_session(const SessionSetup& setup) {
    const bool ok = start_program(setup) && play(setup) && close_program();
    std::fflush(stdout);
    return ok;
}

int Monkey::run() {
    std::printf("monkey: seed %llu, %g s, %s\n", options_.seed, options_.seconds,
                options_.binary.c_str());
    std::fflush(stdout);
    if (themes_.empty()) {
        std::fputs("monkey: the program lists no themes\n", stderr);
        return 1;
    }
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
