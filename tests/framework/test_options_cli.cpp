// SPDX-License-Identifier: MIT
// The common options as the real binary answers them: exit status and
// both streams byte for byte. Runs without DISPLAY, so a command line that
// parses cleanly ends at the display ("cannot open display", status 1;
// only that first line of standard error is the parse's business).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/xharness.h"

namespace {

// The help text, as the in-process parser test also expects it.
const std::string usage = xh::read_file(RAVELMON_TEST_DATA "/usage.txt");

// Expected alone on standard output when --theme has no name, and on standard error after an
// unknown name. Neighbouring literals join into one string, so the entries whose "(dark)" stands
// on a second source line are still one line of output.
const std::string theme_list =
    "Available themes (--theme <name> or BRAMBLE_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. "
    "(dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. "
    "(dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

const std::string no_display = "ravelmon: cannot open display\n";

// A usage error prints the whole help text after its message, so an edit to usage.txt changes what
// the rejected cases built on this helper expect.
std::string usage_error(const std::string& message) { return "error: " + message + "\n" + usage; }

std::string bad_geometry(const std::string& value) {
    return usage_error("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
}

std::string bad_interval(const std::string& value) {
    return usage_error("invalid --interval '" + value + "' (must be a number > 0)");
}

std::string unknown_theme(const std::string& name) {
    return "error: unknown theme '" + name + "'\n" + theme_list;
}

struct CliCase {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // 0 when the program printed what was asked for, 1 when it stopped at the display, 2 when the
    // command line or BRAMBLE_THEME was refused.
    int status;
    std::string out;
    std::string err;
    bool err_starts = false;  // `err` is the first line of stderr, not all of it
};

// Accepted: the parse went through and the program stopped at the display.
CliCase accepted(std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    // Status 1 is what sets this apart from a refused command line, which ends with 2. The final
    // true limits the check of standard error to its first line.
    return {std::move(args), std::move(env), 1, "", no_display, true};
}

CliCase rejected(std::vector<std::string> args, std::string err,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    return {std::move(args), std::move(env), 2, "", std::move(err)};
}

CliCase finished(std::vector<std::string> args, std::string out) {
    return {std::move(args), {}, 0, std::move(out), ""};
}

void run_cases(const std::vector<CliCase>& cases) {
    for (const CliCase& c : cases) {
        // Names the arguments and environment of the row in a failure. The EXPECT checks do not
        // stop the loop, so one run reports each row that is wrong.
        SCOPED_TRACE(::testing::PrintToString(c.args) + " env " + ::testing::PrintToString(c.env));
        xh::LaunchOptions launch;
        launch.args = c.args;
        launch.env = c.env;
        const xh::RunResult result = xh::run_to_exit(launch);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        if (c.err_starts) {
            // substr clamps the length, so a standard error shorter than the expected line
            // compares unequal instead of throwing.
            EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        } else {
            EXPECT_EQ(result.err, c.err);
        }
    }
}

// Arguments take effect from left to right: "--help --bogus" prints the help, while "--bogus
// --help" fails on the first word. A --theme followed by another option counts as having no name,
// so "--theme --bogus" lists the themes. After --logic nothing is checked, hence "--logic --help"
// goes on to the display.
TEST(OptionsCli, HelpVersionAndThemeListEndTheParseAtOnce) {
    run_cases({
        finished({"--help"}, usage),
        finished({"-h"}, usage),
        finished({"--help", "--bogus"}, usage),
        rejected({"--bogus", "--help"}, usage_error("unknown option --bogus")),
        finished({"--version"}, "ravelmon 1.0.0\n"),
        finished({"--version", "--bogus", "--geometry"}, "ravelmon 1.0.0\n"),
        finished({"--theme"}, theme_list),
        finished({"--theme", "--help"}, theme_list),
        finished({"--theme", "--bogus"}, theme_list),
        finished({"--fullscreen", "--theme"}, theme_list),
        accepted({"--logic", "--help"}),
        accepted({"--logic", "--bogus", "--geometry"}),
    });
}

// Names match exactly, in case and blanks. An empty name is an error in "--theme=" but means unset
// in BRAMBLE_THEME, and a bad name in the variable goes unnoticed once the command line names a
// valid theme. "--theme bogus --help" reports the theme, so a later --help does not rescue it.
TEST(OptionsCli, ThemeSelectionAndUnknownNames) {
    run_cases({
        accepted({"--theme", "nord"}),
        accepted({"--theme=solarized-light"}),
        rejected({"--theme="}, unknown_theme("")),
        rejected({"--theme", "Nord"}, unknown_theme("Nord")),
        rejected({"--theme=nord "}, unknown_theme("nord ")),
        rejected({"--theme", "bogus", "--help"}, unknown_theme("bogus")),
        rejected({}, unknown_theme("bogus"), {{"BRAMBLE_THEME", "bogus"}}),
        accepted({"--theme", "nord"}, {{"BRAMBLE_THEME", "bogus"}}),
        accepted({}, {{"BRAMBLE_THEME", "github-light"}}),
        accepted({}, {{"BRAMBLE_THEME", ""}}),
        rejected({"--themes"}, usage_error("unknown option --themes")),
    });
}

// Both bounds are inclusive. A blank may stand before either number but not after the last.
// 4294968096 is 4294967296 + 800, so a parser that cut it to 32 bits would see a valid 800.
// "--geometry --fullscreen" takes the second word as its value and rejects it there, unlike
// --theme.
TEST(OptionsCli, GeometryValues) {
    run_cases({
        accepted({"--geometry", "200x150"}),
        accepted({"--geometry=7680x4320"}),
        accepted({"--geometry", " 640x 480"}),
        rejected({"--geometry", "199x150"}, bad_geometry("199x150")),
        rejected({"--geometry", "200x149"}, bad_geometry("200x149")),
        rejected({"--geometry", "7681x100"}, bad_geometry("7681x100")),
        rejected({"--geometry", "800x600x"}, bad_geometry("800x600x")),
        rejected({"--geometry", "800x600 "}, bad_geometry("800x600 ")),
        rejected({"--geometry", "800"}, bad_geometry("800")),
        rejected({"--geometry", ""}, bad_geometry("")),
        rejected({"--geometry="}, bad_geometry("")),
        rejected({"--geometry", "abc"}, bad_geometry("abc")),
        rejected({"--geometry", "4294968096x600"}, bad_geometry("4294968096x600")),
        rejected({"--geometry", "800x99999999999999999999"},
                 bad_geometry("800x99999999999999999999")),
        rejected({"--geometry"}, usage_error("--geometry needs WxH")),
        rejected({"--geometry", "--fullscreen"}, bad_geometry("--fullscreen")),
    });
}

// An empty file name gives the same message as a missing one, whereas "--interval=" is reported as
// an invalid value '' and only a bare --interval as missing. A file name may start with "--",
// since the word after the option is taken as it comes.
TEST(OptionsCli, FileAndIntervalValues) {
    run_cases({
        accepted({"--screenshot", "shot.png"}),
        accepted({"--screenshot", "--x.png"}),
        rejected({"--screenshot="}, usage_error("--screenshot needs a file")),
        rejected({"--screenshot"}, usage_error("--screenshot needs a file")),
        // The display fails before the log would be opened.
        accepted({"--logging", "/nonexistent/dir/log.csv"}),
        rejected({"--logging="}, usage_error("--logging needs a file")),
        rejected({"--logging"}, usage_error("--logging needs a file")),
        accepted({"--interval", "0.25"}),
        accepted({"--interval=1e1"}),
        rejected({"--interval", "0"}, bad_interval("0")),
        rejected({"--interval", "-1"}, bad_interval("-1")),
        rejected({"--interval", "5s"}, bad_interval("5s")),
        rejected({"--interval="}, bad_interval("")),
        rejected({"--interval"}, usage_error("--interval needs seconds")),
    });
}

// prerender is accepted as a mode though the messages list three others. An empty value after "="
// counts as missing here, and "Dirty" shows that case matters.
TEST(OptionsCli, RenderModeValues) {
    run_cases({
        accepted({"--render-mode", "immediate"}),
        accepted({"--render-mode=dirty"}),
        accepted({"--render-mode", "retained"}),
        accepted({"--render-mode", "prerender"}),
        accepted({"--render-mode", "immediate", "--prerender"}),
        accepted({"--prerender"}),
        rejected({"--render-mode", "Dirty"},
                 usage_error("invalid --render-mode 'Dirty' (want immediate|dirty|retained)")),
        rejected({"--render-mode"}, usage_error("--render-mode needs immediate|dirty|retained")),
        rejected({"--render-mode="}, usage_error("--render-mode needs immediate|dirty|retained")),
    });
}

// A flag with "=1" attached is an unknown option, --logic included. Words such as "-v" and "-"
// pass as positionals, while "--" alone is refused and does not end the options.
TEST(OptionsCli, FlagsPositionalsAndUnknownOptions) {
    run_cases({
        accepted({"--fullscreen", "--verbose", "--quiet"}),
        accepted({"--no-table"}),
        accepted({"--logic", "--no-table=1"}),
        rejected({"--no-table=1"}, usage_error("unknown option --no-table=1")),
        accepted({"foo"}),
        accepted({"-v", "foo", "-"}),
        rejected({"--verbose=1"}, usage_error("unknown option --verbose=1")),
        rejected({"--help=1"}, usage_error("unknown option --help=1")),
        rejected({"--logic=1"}, usage_error("unknown option --logic=1")),
        rejected({"--"}, usage_error("unknown option --")),
        rejected({"foo", "--bogus", "--help"}, usage_error("unknown option --bogus")),
    });
}

}  // namespace
