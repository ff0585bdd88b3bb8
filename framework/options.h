// SPDX-License-Identifier: MIT
// The command-line parser shared by the utility family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/render/style_metrics.h"

struct AppOptions {
    const Theme* theme = nullptr;
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    std::string screenshot_path;
    int verbosity = 0;
    std::string logging_path;
    double interval = 5.0;
    std::string render_mode_text;
    bool prerender_flag = false;
    std::vector<std::string> app_args;
};

// The window sizes --geometry accepts; the smallest is also the least a
// window manager may shrink the window to.
inline constexpr int min_window_width = 200;
inline constexpr int max_window_width = 7680;
inline constexpr int min_window_height = 150;
inline constexpr int max_window_height = 4320;

// The process-wide options, read by the rest of the program.
extern AppOptions app_options;

// What the application tells the parser about itself.
struct AppIdentity {
    std::string name;
    std::string version;
    std::string options_text;               // one usage line; may be empty
    std::vector<std::string> option_names;  // extra "--" options; "x=" matches a prefix
    std::vector<std::string> log_columns;   // empty: no logging support
};

enum ParseOutcome : int { parse_continue = 0, parse_done = 1, parse_usage_error = 2 };

// 0: go on with `options` filled; 1: job done (exit 0); 2: usage error
// already reported (exit 2). argv[0] is skipped.
int parse_common_options(int argc, char** argv, const AppIdentity& app, AppOptions& options);

std::string build_usage_text(const std::string& app_name, const std::string& app_options_text,
                             const std::vector<std::string>& log_columns);

// "error: MESSAGE\n" and the usage text on stderr; answers 2.
int report_option_error(const AppIdentity& app, const std::string& message);

// Whether the application option `name` (one of the identity's exact
// option names) was given. What follows "--logic" is the application's
// unread, so an option there does not count.
bool app_option_given(const AppOptions& options, std::string_view name);
