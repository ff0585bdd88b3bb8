// SPDX-License-Identifier: MIT
#include "framework/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "framework/theme.h"
#include "toolkit/render/render_mode.h"

// Turns the command line into AppOptions and then applies the chosen theme and render mode to
// process-wide state. parse_common_options walks argv and hands each argument to handle_argument,
// which picks a handler; the handlers share the index by reference, so one that takes the next
// argument as its value also moves the walk past it. An outcome other than parse_continue ends the
// walk at once and goes back to the caller, with the options filled only up to that point.
// Environment fallback, render mode and theme style follow in that order, after the walk has
// succeeded.
AppOptions app_options;

namespace {

constexpr int min_width = min_window_width;
constexpr int max_width = max_window_width;
constexpr int min_height = min_window_height;
constexpr int max_height = max_window_height;

// Plain text, not derived from the matching code: a new option needs a line here as well as a
// branch in handle_argument.
const char* const common_options_block =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; BRAMBLE_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         BRAMBLE_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

const char* const no_logging_block =
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

// substr clamps the length, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The bare option, or the option followed by "=" and a value.
bool is_option(std::string_view arg, std::string_view name) {
    // The size test comes before the index, and the "=" test keeps longer names apart: "--themes"
    // does not match "--theme", while "--theme=" does, with an empty value.
    return arg == name ||
           (starts_with(arg, name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// The value after the first "=", else the next argument whatever it looks
// like (moving the index past it), else nothing.
std::optional<std::string> take_option_value(std::string_view arg, int argc, char** argv,
                                             int& index) {
    const std::size_t equals = arg.find('=');
    // Only the first "=" splits, so "--screenshot=a=b.png" yields "a=b.png". A trailing "=" yields
    // an empty string, which callers can tell from the missing value below.
    if (equals != std::string_view::npos) return std::string(arg.substr(equals + 1));
    if (index + 1 >= argc) return std::nullopt;
    ++index;
    return std::string(argv[index]);
}

// One "%d" conversion as scanf performs it: leading white space, an
// optional sign, at least one decimal digit. A value outside the int range
// fails instead of being undefined.
bool scan_int(const char*& cursor, int& value) {
    // Works on a copy: the caller's cursor and value change only on success.
    const char* p = cursor;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long magnitude = 0;
    // The negative limit is one larger, 2147483648 against 2147483647. INT_MIN is widened before
    // it is negated because its negation does not fit an int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p++ - '0');
        // Checked after each digit, so the magnitude is at most ten times the limit plus nine and
        // cannot overflow a long long, however many digits follow.
        if (magnitude > limit) return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    cursor = p;
    return true;
}

// "WxH" with exactly the acceptance of "%dx%d%c" yielding two conversions:
// nothing may follow the height, not even white space.
bool parse_geometry(const std::string& text, int& width, int& height) {
    const char* p = text.c_str();
    int w = 0, h = 0;
    // The order matters: each step starts where the previous one stopped, and a mismatch ends the
    // chain before anything past the terminator is read. "800x600" gives 800, then 'x', then 600.
    // "800x 600" also passes, since scan_int skips leading white space, but "800 x600" fails at
    // the 'x' test.
    if (!scan_int(p, w) || *p++ != 'x' || !scan_int(p, h) || *p != '\0') return false;
    // The outputs are assigned only after both numbers pass, so a rejected size leaves the earlier
    // width and height in place.
    if (w < min_width || w > max_width || h < min_height || h > max_height) return false;
    width = w;
    height = h;
    return true;
}

// strtod over the whole value, and strictly positive.
bool parse_interval(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // "5s" is refused because strtod stops at the 's'. Writing the test as !(value > 0) also
    // refuses NaN, which value <= 0 would let through.
    if (*end != '\0' || !(value > 0)) return false;
    seconds = value;
    return true;
}

// "prerender" is accepted as a value although the error messages do not list it;
// apply_render_mode_override turns it into retained.
bool is_render_mode_name(const std::string& text) {
    return text == "immediate" || text == "dirty" || text == "retained" || text == "prerender";
}

bool matches_app_option(std::string_view arg, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // A listed name ending in "=" matches by prefix: "--size=" accepts "--size=10" but not a
        // bare "--size". Other names must match whole. The empty check protects back(), which is
        // undefined on an empty string.
        const bool prefix = !name.empty() && name.back() == '=';
        if (prefix ? starts_with(arg, name) : arg == name) return true;
    }
    return false;
}

// Unknown theme: the message and the list go to stderr, never the usage.
int report_unknown_theme(const std::string& name) {
    std::fprintf(stderr, "error: unknown theme '%s'\n", name.c_str());
    print_theme_list(stderr);
    return parse_usage_error;
}

// An unknown name leaves options.theme null but keeps current_theme as it was. Used for both the
// command line and the environment, so a bad name is a usage error from either.
int select_theme(const std::string& name, AppOptions& options) {
    const Theme* theme = find_theme(name.c_str());
    options.theme = theme;
    if (theme == nullptr) return report_unknown_theme(name);
    current_theme = theme;
    return parse_continue;
}

// A bare --theme takes the next argument unless it looks like an option;
// without a name it lists the themes.
int handle_theme(std::string_view arg, int argc, char** argv, int& index, AppOptions& options) {
    // 8 is the length of "--theme=", so the rest is the name, possibly empty.
    if (arg != "--theme") return select_theme(std::string(arg.substr(8)), options);
    // Only a leading "--" counts as an option here; "-x" would be taken as a theme name.
    if (index + 1 < argc && !starts_with(argv[index + 1], "--")) {
        ++index;
        return select_theme(argv[index], options);
    }
    print_theme_list(stdout);
    return parse_done;
}

int handle_geometry(const AppIdentity& app, std::string_view arg, int argc, char** argv, int& index,
                    AppOptions& options) {
    const std::optional<std::string> value = take_option_value(arg, argc, argv, index);
    // Only a missing value gets this message; an empty one, as in "--geometry=", fails in
    // parse_geometry and is reported as invalid.
    if (!value) return report_option_error(app, "--geometry needs WxH");
    if (!parse_geometry(*value, options.width, options.height)) {
        return report_option_error(
            app, "invalid --geometry '" + *value + "' (want WxH, 200x150..7680x4320)");
    }
    return parse_continue;
}

// Shared by --screenshot and --logging. An empty value is refused like a missing one, and target
// keeps its old content on failure.
int handle_file_option(const AppIdentity& app, std::string_view arg, int argc, char** argv,
                       int& index, std::string& target, const char* missing) {
    const std::optional<std::string> value = take_option_value(arg, argc, argv, index);
    if (!value || value->empty()) return report_option_error(app, missing);
    target = *value;
    return parse_continue;
}

int handle_interval(const AppIdentity& app, std::string_view arg, int argc, char** argv, int& index,
                    AppOptions& options) {
    // Tested before the value is looked at, so an application without logging gets this message
    // even when the value is missing or malformed.
    if (app.log_columns.empty()) {
        return report_option_error(
            app, "--interval not supported by this app (logging is N/A, see README)");
    }
    const std::optional<std::string> value = take_option_value(arg, argc, argv, index);
    if (!value) return report_option_error(app, "--interval needs seconds");
    if (!parse_interval(*value, options.interval)) {
        return report_option_error(app,
                                   "invalid --interval '" + *value + "' (must be a number > 0)");
    }
    return parse_continue;
}

int handle_render_mode(const AppIdentity& app, std::string_view arg, int argc, char** argv,
                       int& index, AppOptions& options) {
    const std::optional<std::string> value = take_option_value(arg, argc, argv, index);
    if (!value || value->empty()) {
        return report_option_error(app, "--render-mode needs immediate|dirty|retained");
    }
    if (!is_render_mode_name(*value)) {
        return report_option_error(
            app, "invalid --render-mode '" + *value + "' (want immediate|dirty|retained)");
    }
    // Only the text is kept for now; it is applied after the walk, so the order of --render-mode
    // and --prerender does not matter.
    options.render_mode_text = *value;
    return parse_continue;
}

// One argument, matched against the option rows in order; the first match
// handles it. Answers an outcome; parse_continue means go on.
int handle_argument(const AppIdentity& app, int argc, char** argv, int& index,
                    AppOptions& options) {
    // The common options are tested before the application's own names, so an application option
    // with the same name would not reach app_args.
    const std::string_view arg = argv[index];
    if (arg == "--help" || arg == "-h") {
        std::fputs(build_usage_text(app.name, app.options_text, app.log_columns).c_str(), stdout);
        std::fflush(stdout);
        return parse_done;
    }
    if (arg == "--version") {
        std::printf("%s %s\n", app.name.c_str(), app.version.c_str());
        std::fflush(stdout);
        return parse_done;
    }
    if (is_option(arg, "--theme")) return handle_theme(arg, argc, argv, index, options);
    if (is_option(arg, "--geometry")) {
        return handle_geometry(app, arg, argc, argv, index, options);
    }
    if (arg == "--fullscreen") {
        options.fullscreen = true;
        return parse_continue;
    }
    if (is_option(arg, "--screenshot")) {
        return handle_file_option(app, arg, argc, argv, index, options.screenshot_path,
                                  "--screenshot needs a file");
    }
    if (arg == "--verbose" || arg == "--quiet") {
        options.verbosity = arg == "--verbose" ? 1 : -1;
        return parse_continue;
    }
    if (is_option(arg, "--logging")) {
        if (app.log_columns.empty()) {
            return report_option_error(app, "--logging not supported by this app");
        }
        return handle_file_option(app, arg, argc, argv, index, options.logging_path,
                                  "--logging needs a file");
    }
    if (is_option(arg, "--interval")) {
        return handle_interval(app, arg, argc, argv, index, options);
    }
    if (arg == "--prerender") {
        options.prerender_flag = true;
        return parse_continue;
    }
    if (is_option(arg, "--render-mode")) {
        return handle_render_mode(app, arg, argc, argv, index, options);
    }
    // Arguments without a leading "--", including "-x", skip this test and go to app_args. A
    // listed application option is passed on whole, and its separate value, if it has one, is
    // handled as an argument of its own.
    if (starts_with(arg, "--") && !matches_app_option(arg, app.option_names)) {
        return report_option_error(app, "unknown option " + std::string(arg));
    }
    options.app_args.emplace_back(arg);
    return parse_continue;
}

// The environment fills what the command line left open.
int resolve_theme_fallback(AppOptions& options) {
    if (options.theme != nullptr) return parse_continue;
    const char* name = std::getenv("BRAMBLE_THEME");
    // An empty variable counts as unset, leaving options.theme null.
    if (name == nullptr || *name == '\0') return parse_continue;
    return select_theme(name, options);
}

// render_mode() has already read BRAMBLE_RENDER_MODE; the command line
// overwrites it, and --prerender (option or value) always means retained.
void apply_render_mode_override(const AppOptions& options) {
    const std::string& text = options.render_mode_text;
    if (!text.empty()) {
        RenderMode mode = RenderMode::retained;
        if (text == "immediate") mode = RenderMode::immediate;
        if (text == "dirty") mode = RenderMode::dirty;
        // Comes last so that it overrides the choice above: "--render-mode dirty --prerender"
        // first sets dirty, then retained. With neither option given, render_mode() is not
        // assigned at all.
        if (options.prerender_flag || text == "prerender") mode = RenderMode::retained;
        render_mode() = mode;
    } else if (options.prerender_flag) {
        render_mode() = RenderMode::retained;
    }
}

}  // namespace

std::string build_usage_text(const std::string& app_name, const std::string& app_options_text,
                             const std::vector<std::string>& log_columns) {
    std::string text = "usage: " + app_name + " [common options] [app options]\n";
    if (!app_options_text.empty()) text += app_options_text + "\n";
    text += common_options_block;
    // Empty log_columns swaps the logging lines for the notice, in step with the handlers that
    // refuse --logging and --interval.
    if (log_columns.empty()) {
        text += no_logging_block;
        return text;
    }
    text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    // Columns "a" and "b" give "timestamp,app,event,a,b", the same header that expected_header
    // builds for the log file.
    for (const std::string& column : log_columns) text += "," + column;
    text += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return text;
}

// Returns the outcome so that a handler can report and leave in one statement.
int report_option_error(const AppIdentity& app, const std::string& message) {
    const std::string usage = build_usage_text(app.name, app.options_text, app.log_columns);
    std::fprintf(stderr, "error: %s\n%s", message.c_str(), usage.c_str());
    return parse_usage_error;
}

bool app_option_given(const AppOptions& options, std::string_view name) {
    for (const std::string& arg : options.app_args) {
        if (arg == "--logic") return false;
        if (arg == name) return true;
    }
    return false;
}

int parse_common_options(int argc, char** argv, const AppIdentity& app, AppOptions& options) {
    for (int index = 1; index < argc; ++index) {
        // Tested before handle_argument, which would otherwise treat it as an ordinary option.
        // "--logic" itself is passed on too. If a preceding option has already taken it as a
        // value, the walk does not see it here.
        if (std::strcmp(argv[index], "--logic") == 0) {
            // Everything from here on belongs to the application, unread.
            for (; index < argc; ++index) options.app_args.emplace_back(argv[index]);
            break;
        }
        const int outcome = handle_argument(app, argc, argv, index, options);
        if (outcome != parse_continue) return outcome;
    }
    // Runs after a "--logic" tail as well. It must precede apply_theme_style, which needs the
    // final theme.
    const int outcome = resolve_theme_fallback(options);
    if (outcome != parse_continue) return outcome;
    apply_render_mode_override(options);
    apply_theme_style(options.theme);
    return parse_continue;
}
