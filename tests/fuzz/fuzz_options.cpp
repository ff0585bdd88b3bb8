// SPDX-License-Identifier: MIT
// Fuzz target for the common option parser with its environment fallbacks.
//
// Input layout: one flags byte, then fields separated by NUL bytes. The
// first three fields are the values of BRAMBLE_THEME, BRAMBLE_RENDER_MODE
// and BRAMBLE_ROUNDED (each set only when its flag bit is on: bits 0, 1,
// 2); every further field is one argument after argv[0]. Flag bit 3 parses
// as another member of the family would (no log columns, options of its
// own), so the "not supported" and prefix-matching rows run too. With
// logging or a screenshot accepted, the sampler thread's first step and
// wait run with the parsed interval.
//
// The parser reports through its outcome and never leaves the process
// itself; should it ever call exit, libFuzzer reports the exit as a
// failure of the target. Its usage texts go to the standard streams, which
// the runs close (-close_fd_mask=3) to keep the logs readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/options.h"
#include "framework/sampler.h"
#include "framework/theme.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/style_metrics.h"

namespace {

constexpr std::size_t max_arguments = 64;
const char* const env_names[] = {"BRAMBLE_THEME", "BRAMBLE_RENDER_MODE", "BRAMBLE_ROUNDED"};
constexpr unsigned other_member_flag = 1u << 3;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_options: %s\n", what);
    std::abort();
}

AppIdentity ravelmon_identity() {
    return {"ravelmon",
            "1.0.0",
            "app options: --no-table (print no per-sample table or \"---\"; messages stay)",
            {"--no-table"},
            {"mem_available_kb", "mem_free_kb", "swap_free_kb"}};
}

AppIdentity other_identity() { return {"bramcat", "0.3", "", {"--level=", "--raw"}, {}}; }

std::vector<std::string> split_fields(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            fields.back().push_back(static_cast<char>(data[i]));
        } else if (fields.size() < 3 + max_arguments) {
            fields.emplace_back();
        } else {
            break;
        }
    }
    return fields;
}

// Everything the parser and its fallbacks write, back to the state of a
// fresh process. The render mode is resolved from the environment once per
// process, so that first resolution is repeated here by hand.
void reset_process_state(unsigned flags, const std::vector<std::string>& fields) {
    app_options = AppOptions{};
    current_theme = nullptr;
    style_metrics = default_style_metrics;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((flags & (1u << i)) != 0 && i < fields.size()) {
            setenv(env_names[i], fields[i].c_str(), 1);
        } else {
            unsetenv(env_names[i]);
        }
    }
    render_mode() = parse_render_mode_env(std::getenv("BRAMBLE_RENDER_MODE"));
}

bool is_catalogue_theme(const Theme* theme) {
    return theme >= &themes[0] && theme < &themes[theme_count];
}

// The sampler thread's first step with the accepted options, down to its
// wait: whatever interval the parser lets through, the deadline arithmetic
// must hold. The wake pipe holds a byte, so the wait itself returns at once.
void run_first_sampler_step(const AppOptions& options) {
    if (options.logging_path.empty() && options.screenshot_path.empty()) return;
    if (wake_pipe[0] < 0) {
        const char byte = 1;
        if (!create_wake_pipe() || write(wake_pipe[1], &byte, 1) != 1) fail("no wake pipe");
    }
    SamplerSchedule schedule;
    schedule.logging = !options.logging_path.empty();
    schedule.screenshot = !options.screenshot_path.empty();
    schedule.interval = options.interval;
    schedule.next_sample = schedule.logging ? options.interval : 0.0;
    const SamplerStep step = plan_sampler_step(schedule, 0.0);
    if (step.wait > 0) wait_for_wake(step.wait);
}

// What the rest of the program relies on once the parser says go on.
void check_continue(const AppOptions& options) {
    if (options.theme != nullptr && !is_catalogue_theme(options.theme))
        fail("theme outside catalogue");
    if (options.theme != current_theme) fail("current_theme differs from the chosen theme");
    if (options.theme == nullptr && style_metrics.rounded_style)
        fail("rounded style without a theme");
    const bool no_size = options.width == 0 && options.height == 0;
    const bool in_range = options.width >= 200 && options.width <= 7680 && options.height >= 150 &&
                          options.height <= 4320;
    if (!no_size && !in_range) fail("geometry outside 200x150..7680x4320");
    if (!(options.interval > 0)) fail("interval not positive");
    const int mode = static_cast<int>(render_mode());
    if (mode < 0 || mode > 2) fail("render mode outside the three modes");
    run_first_sampler_step(options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const std::vector<std::string> fields = split_fields(data + 1, size - 1);
    reset_process_state(flags, fields);

    const AppIdentity app =
        (flags & other_member_flag) != 0 ? other_identity() : ravelmon_identity();
    std::vector<std::string> args{app.name};
    for (std::size_t i = 3; i < fields.size(); ++i) args.push_back(fields[i]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int outcome =
        parse_common_options(static_cast<int>(args.size()), argv.data(), app, app_options);
    if (outcome != parse_continue && outcome != parse_done && outcome != parse_usage_error) {
        fail("outcome outside 0, 1, 2");
    }
    if (outcome == parse_continue) check_continue(app_options);
    return 0;
}
