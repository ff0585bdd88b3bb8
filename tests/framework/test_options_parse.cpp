// SPDX-License-Identifier: MIT
// The common option parser in-process: value parsing, the final steps
// (theme fallback, render mode, style metrics) and the frame as another
// member of the family sees it (no log columns, own option names).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/options.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The help test compares against usage.txt, so these strings must stay in step with that file. In
// the fourth member a bare name such as "--no-table" has to match whole; one ending in "=", as in
// the next identity, takes a value.
AppIdentity slab_identity() {
    return {"ravelmon",
            "1.0.0",
            "app options: --no-table (print no per-sample table or \"---\"; messages stay)",
            {"--no-table"},
            {"mem_available_kb", "mem_free_kb", "swap_free_kb"}};
}

// A one-shot member of the family: no logging, two options of its own.
AppIdentity oneshot_identity() { return {"bramcat", "0.3", "", {"--level=", "--raw"}, {}}; }

struct Parsed {
    int outcome = -1;
    AppOptions options;
    std::string out;
    std::string err;
};

// Runs the parser on the app name plus args and returns what it produced. The environment,
// current_theme, style_metrics and render_mode() are neither set nor restored here, so a second
// call in the same test starts from what the first left.
Parsed parse(const AppIdentity& app, std::vector<std::string> args) {
    args.insert(args.begin(), app.name);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not grow or be reassigned from here
    // on. data() gives the writable char* that argv needs, which is why args is taken by value.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Parsed result;
    // Capturing starts right before the call and both streams are collected right after it,
    // because gtest allows one capture per stream at a time.
    CaptureStdout();
    CaptureStderr();
    result.outcome =
        parse_common_options(static_cast<int>(args.size()), argv.data(), app, result.options);
    result.err = GetCapturedStderr();
    result.out = GetCapturedStdout();
    return result;
}

class ParseTest : public ::testing::Test {
protected:
    // Resetting before as well as after a test keeps a BRAMBLE_THEME from the caller's shell out
    // of the first one and carries none of these globals into the next.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        unsetenv("BRAMBLE_THEME");
        unsetenv("BRAMBLE_ROUNDED");
        current_theme = nullptr;
        style_metrics = default_style_metrics;
        render_mode() = RenderMode::retained;
    }
};

const char* const geometry_error_tail = "' (want WxH, 200x150..7680x4320)\n";

// A number may have blanks, a plus sign and leading zeros in front, but "+ 800" fails because the
// sign must touch the digits. Nothing may follow the second number, nor come between the first and
// a lower-case x.
TEST_F(ParseTest, GeometryAcceptsWhatTwoDecimalConversionsAccept) {
    struct Case {
        const char* value;
        int width;  // 0: rejected
        int height;
    };
    const Case cases[] = {
        {"200x150", 200, 150},
        {"7680x4320", 7680, 4320},
        {"800x600", 800, 600},
        {" 800x600", 800, 600},
        {"800x \t600", 800, 600},
        {"+800x+600", 800, 600},
        {"0800x00600", 800, 600},
        {"199x150", 0, 0},
        {"200x149", 0, 0},
        {"7681x200", 0, 0},
        {"800x4321", 0, 0},
        {"-800x600", 0, 0},
        {"800x600x", 0, 0},
        {"800x600 ", 0, 0},
        {"800 x600", 0, 0},
        {"800X600", 0, 0},
        {"800x", 0, 0},
        {"x600", 0, 0},
        {"800", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"+ 800x600", 0, 0},
        {"800x-600", 0, 0},
        {"2147483648x600", 0, 0},
        {"800x2147483648", 0, 0},
        {"99999999999999999999999x600", 0, 0},
        {"-2147483649x600", 0, 0},
        {"4294968096x600", 0, 0},  // wraps to 800 in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("geometry '") + c.value + "'");
        const Parsed p = parse(slab_identity(), {"--geometry", c.value});
        if (c.width != 0) {
            EXPECT_EQ(p.outcome, parse_continue);
            EXPECT_EQ(p.options.width, c.width);
            EXPECT_EQ(p.options.height, c.height);
            EXPECT_EQ(p.err, "");
        } else {
            EXPECT_EQ(p.outcome, parse_usage_error);
            // The width stays 0 even where only the height is bad: for "800x4321" a parser that
            // stored 800 before checking the height would fail here.
            EXPECT_EQ(p.options.width, 0);
            const std::string head =
                std::string("error: invalid --geometry '") + c.value + geometry_error_tail;
            EXPECT_EQ(p.err.substr(0, head.size()), head);
        }
    }
}

// The whole text must be the number, so "5s" and "2 " fail although they start with one. "nan"
// must fail too: it converts, but nan > 0 is false, so a test written as value <= 0 would let it
// through.
TEST_F(ParseTest, IntervalIsAWholePositiveNumber) {
    struct Case {
        const char* value;
        double seconds;  // 0: rejected
    };
    const Case cases[] = {
        {"0.25", 0.25}, {"1e1", 10.0}, {"5", 5.0}, {" 2", 2.0}, {"0", 0},    {"-1", 0},
        {"5s", 0},      {"", 0},       {"nan", 0}, {"2 ", 0},   {"-0.5", 0}, {"0x0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("interval '") + c.value + "'");
        const Parsed p = parse(slab_identity(), {std::string("--interval=") + c.value});
        if (c.seconds > 0) {
            EXPECT_EQ(p.outcome, parse_continue);
            EXPECT_DOUBLE_EQ(p.options.interval, c.seconds);
        } else {
            EXPECT_EQ(p.outcome, parse_usage_error);
            EXPECT_EQ(p.options.interval, 5.0);
            const std::string head =
                std::string("error: invalid --interval '") + c.value + "' (must be a number > 0)\n";
            EXPECT_EQ(p.err.substr(0, head.size()), head);
        }
    }
}

// The last --render-mode wins among its own kind, but --prerender gives retained wherever it
// stands, so "--prerender --render-mode dirty" is retained. With neither option the mode set
// beforehand stays.
TEST_F(ParseTest, CommandLineRenderModeOverridesTheResolvedOne) {
    struct Case {
        RenderMode resolved;  // what the environment gave
        std::vector<std::string> args;
        RenderMode expected;
    };
    const Case cases[] = {
        {RenderMode::dirty, {}, RenderMode::dirty},
        {RenderMode::immediate, {}, RenderMode::immediate},
        {RenderMode::retained, {"--render-mode", "immediate"}, RenderMode::immediate},
        {RenderMode::retained, {"--render-mode=dirty"}, RenderMode::dirty},
        {RenderMode::immediate, {"--render-mode", "retained"}, RenderMode::retained},
        {RenderMode::immediate, {"--render-mode", "prerender"}, RenderMode::retained},
        {RenderMode::dirty, {"--prerender"}, RenderMode::retained},
        {RenderMode::retained, {"--render-mode", "immediate", "--prerender"}, RenderMode::retained},
        {RenderMode::retained, {"--prerender", "--render-mode", "dirty"}, RenderMode::retained},
        {RenderMode::retained,
         {"--render-mode", "dirty", "--render-mode", "immediate"},
         RenderMode::immediate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Set for each row, since the row before may have changed the global and the fixture
        // resets it only between tests.
        render_mode() = c.resolved;
        const Parsed p = parse(slab_identity(), c.args);
        EXPECT_EQ(p.outcome, parse_continue);
        EXPECT_EQ(render_mode(), c.expected);
    }
}

TEST_F(ParseTest, ThemeOptionSelectsThemeAndStyle) {
    const Parsed p = parse(slab_identity(), {"--theme", "nord"});
    ASSERT_EQ(p.outcome, parse_continue);
    // This compares addresses, so find_theme has to return the same object for the same name on
    // each call.
    EXPECT_EQ(p.options.theme, find_theme("nord"));
    EXPECT_EQ(current_theme, find_theme("nord"));
    EXPECT_TRUE(style_metrics.rounded_style);
    EXPECT_EQ(style_metrics.backdrop_rgb, (Rgb{0x2e, 0x34, 0x40}));
    EXPECT_TRUE(p.options.app_args.empty());

    // The last --theme wins.
    const Parsed last = parse(slab_identity(), {"--theme=nord", "--theme", "github-light"});
    // No reset comes before the second parse, so the globals still held nord and the checks show
    // that github-light replaces it.
    EXPECT_EQ(last.options.theme, find_theme("github-light"));
    EXPECT_EQ(current_theme, find_theme("github-light"));
    EXPECT_EQ(style_metrics.shadow_alpha, 0.18);
}

TEST_F(ParseTest, NoThemeLeavesPlainStyle) {
    const Parsed p = parse(slab_identity(), {});
    EXPECT_EQ(p.outcome, parse_continue);
    EXPECT_EQ(p.options.theme, nullptr);
    EXPECT_EQ(current_theme, nullptr);
    EXPECT_FALSE(style_metrics.rounded_style);
}

TEST_F(ParseTest, EnvironmentThemeFillsWhatTheCommandLineLeftOpen) {
    setenv("BRAMBLE_THEME", "dracula", 1);
    EXPECT_EQ(parse(slab_identity(), {}).options.theme, find_theme("dracula"));
    EXPECT_EQ(current_theme, find_theme("dracula"));

    current_theme = nullptr;
    setenv("BRAMBLE_THEME", "", 1);  // empty counts as unset
    const Parsed empty = parse(slab_identity(), {});
    EXPECT_EQ(empty.outcome, parse_continue);
    EXPECT_EQ(empty.options.theme, nullptr);
    EXPECT_EQ(current_theme, nullptr);

    setenv("BRAMBLE_THEME", "bogus", 1);  // not read when the CLI chose
    const Parsed cli = parse(slab_identity(), {"--theme", "nord"});
    EXPECT_EQ(cli.outcome, parse_continue);
    EXPECT_EQ(cli.options.theme, find_theme("nord"));
    EXPECT_EQ(cli.err, "");

    // The nord parse left a theme and its style behind. Both are cleared so that the checks below
    // show a failed lookup installing neither.
    current_theme = nullptr;
    style_metrics = default_style_metrics;
    const Parsed bad = parse(slab_identity(), {});
    EXPECT_EQ(bad.outcome, parse_usage_error);
    EXPECT_EQ(bad.options.theme, nullptr);
    EXPECT_EQ(current_theme, nullptr);
    EXPECT_FALSE(style_metrics.rounded_style);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(bad.err.rfind("error: unknown theme 'bogus'\nAvailable themes", 0), 0u);
}

TEST_F(ParseTest, LastValueOfAKindWinsAndPositionalsAreKept) {
    const Parsed p = parse(slab_identity(),
                           {"--verbose", "--quiet", "foo", "--geometry", "300x200", "-v",
                            "--geometry=400x300", "--screenshot", "a.png", "--screenshot=b.png",
                            "--logging", "--x.csv", "--fullscreen", "--logic", "--help", "bar"});
    ASSERT_EQ(p.outcome, parse_continue);
    // --quiet after --verbose gives -1, so the later flag replaces the earlier one; adding them up
    // would give 0.
    EXPECT_EQ(p.options.verbosity, -1);
    EXPECT_EQ(p.options.width, 400);
    EXPECT_EQ(p.options.height, 300);
    EXPECT_EQ(p.options.screenshot_path, "b.png");
    EXPECT_EQ(p.options.logging_path, "--x.csv");  // a taken value is never an option
    EXPECT_TRUE(p.options.fullscreen);
    // "-v" is no short form of --verbose but a word for the application. --logic is kept itself,
    // and everything after it follows unread, so this --help prints nothing.
    EXPECT_EQ(p.options.app_args,
              (std::vector<std::string>{"foo", "-v", "--logic", "--help", "bar"}));
    EXPECT_EQ(p.out, "");
}

// ravelmon's help text, which the command-line test expects of the binary.
std::string slab_usage() {
    std::ifstream file(RAVELMON_TEST_DATA "/usage.txt");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The same common options, from "common options:" to the last one every
// member has; then the logging options, which only some members have.
std::string common_options_block() {
    const std::string usage = slab_usage();
    const std::size_t from = usage.find("common options:\n");
    const std::size_t to = usage.find("  --logging FILE.csv");
    // Without this check a missing first mark would make substr throw at npos, and since
    // oneshot_usage is built before main, that would end the program before a test ran. An empty
    // block lets the comparisons fail instead.
    return from == std::string::npos || to == std::string::npos ? ""
                                                                : usage.substr(from, to - from);
}

const std::string oneshot_usage =
    "usage: bramcat [common options] [app options]\n" + common_options_block() +
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

TEST_F(ParseTest, HelpOfTheSlabMonitorIsItsGoldenText) {
    const Parsed help = parse(slab_identity(), {"--help"});
    EXPECT_EQ(help.outcome, parse_done);
    ASSERT_FALSE(slab_usage().empty()) << RAVELMON_TEST_DATA "/usage.txt";
    EXPECT_EQ(help.out, slab_usage());
}

TEST_F(ParseTest, AppWithoutLogColumnsHasItsOwnUsageAndRefusesLogging) {
    const Parsed help = parse(oneshot_identity(), {"--help"});
    EXPECT_EQ(help.outcome, parse_done);
    EXPECT_EQ(help.out, oneshot_usage);
    EXPECT_EQ(help.err, "");

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A bare "--logging" gets the not-supported message, not one about a missing file, so support
    // is checked before the value. "--raw" takes no value, and "--levels" does not match
    // "--level=" because the sign belongs to the prefix.
    const Case cases[] = {
        {{"--logging", "x.csv"}, "--logging not supported by this app"},
        {{"--logging=x.csv"}, "--logging not supported by this app"},
        {{"--logging"}, "--logging not supported by this app"},
        {{"--interval", "5"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--interval=0.5"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--raw=1"}, "unknown option --raw=1"},
        {{"--levels"}, "unknown option --levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(oneshot_identity(), c.args);
        EXPECT_EQ(p.outcome, parse_usage_error);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, std::string("error: ") + c.message + "\n" + oneshot_usage);
    }
}

// The slab monitor's own option counts where it was given as an option:
// not as another option's value, nor in what "--logic" hands on unread.
TEST_F(ParseTest, AnApplicationOptionCountsOnlyWhereItWasGiven) {
    struct Case {
        std::vector<std::string> args;
        bool given;
    };
    // A plain search of app_args for the name is not enough: words after --logic end up there too,
    // yet {"--logic", "--no-table"} must answer false. After --screenshot the same word is a file
    // name.
    const Case cases[] = {
        {{}, false},
        {{"--no-table"}, true},
        {{"foo", "--theme", "nord", "--no-table", "--no-table"}, true},
        {{"--screenshot", "--no-table"}, false},
        {{"--logic", "--no-table"}, false},
        {{"no-table", "-no-table"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(slab_identity(), c.args);
        // Ends the test at the first refused row, as the answer below means nothing after a failed
        // parse; p.err is printed to show why.
        ASSERT_EQ(p.outcome, parse_continue) << p.err;
        EXPECT_EQ(app_option_given(p.options, "--no-table"), c.given);
    }
    for (const char* arg : {"--no-table=1", "--no-tables", "--no-tabl"}) {
        const Parsed p = parse(slab_identity(), {arg});
        EXPECT_EQ(p.outcome, parse_usage_error) << arg;
        EXPECT_EQ(p.err, "error: unknown option " + std::string(arg) + "\n" + slab_usage());
    }
}

TEST_F(ParseTest, ApplicationOptionNamesMatchExactlyOrByPrefix) {
    const Parsed p =
        parse(oneshot_identity(), {"--raw", "--level=3", "--level=", "--verbose", "x", "-"});
    ASSERT_EQ(p.outcome, parse_continue);
    // Words keep their order, with the common --verbose taken out. "--level=" passes with nothing
    // behind the sign, so the parser does not judge the value.
    EXPECT_EQ(p.options.app_args,
              (std::vector<std::string>{"--raw", "--level=3", "--level=", "x", "-"}));
    EXPECT_EQ(p.options.verbosity, 1);
    // The same name, empty option text and empty column list as in oneshot_identity, so this ties
    // the text builder to what --help is expected to print.
    EXPECT_EQ(build_usage_text("bramcat", "", {}), oneshot_usage);
}

}  // namespace
