#include "kit/runner/run_cases.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/core/hook_exe_path.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/case_scheduler.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/console_report.hpp"
#include "kit/runner/gtest_bridge.hpp"
#include "kit/runner/gtest_flags.hpp"
#include "kit/runner/hook_exe_check.hpp"
#include "kit/runner/hook_latency.hpp"
#include "kit/runner/interrupt_watch.hpp"
#include "kit/runner/kept_homes_summary.hpp"
#include "kit/runner/repeat_summary.hpp"
#include "kit/runner/report_file.hpp"
#include "kit/runner/run_output.hpp"
#include "kit/runner/runner_help.hpp"
#include "kit/runner/runner_options.hpp"
#include "kit/runner/slow_run_notice.hpp"
#include "kit/runner/standard_output.hpp"

namespace kit {
namespace {

constexpr const char* kSuite = "hook_chain";

int command_line_error(const std::string& program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
    return kExitFailed;
}

// GoogleTest's name for the program, which it gives a report written into a folder.
std::string executable_name(const char* argv0) {
    const std::filesystem::path path(argv0);
#ifdef _WIN32
    return path_to_utf8(path.extension() == ".exe" ? path.stem() : path.filename());
#else
    return path_to_utf8(path.filename());
#endif
}

}  // namespace

int run_cases(std::span<const CaseEntry> table, int argc, char** argv) {
    // Standard error says what it says as it happens: the C runtime of Windows would otherwise
    // hold in a buffer what goes to a pipe or a file until the program ends.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const std::string program = std::filesystem::path(argv[0]).stem().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedOptions parsed = take_runner_options(args);
    if (!parsed.error.empty()) {
        return command_line_error(program, parsed.error);
    }
    // Also with --help: a command line with a mistake in it is refused, help or not.
    if (const auto refused = refused_argument(args)) {
        return command_line_error(program, *refused);
    }
    if (parsed.options.help) {
        std::fputs(runner_help(program, table, hook_exe_path(), default_jobs(table.size())).c_str(),
                   stdout);
        return status_after_report(program, kExitAllPassed);
    }
    GTestSettings gtest;
    if (const auto refused = read_gtest_flags(argv[0], args, gtest)) {
        return command_line_error(program, *refused);
    }
    // Where the report goes is settled before any case runs. A listing writes GoogleTest's own
    // list of the tests there; a run writes this program's report instead of GoogleTest's.
    ReportFileChoice report = choose_report_file(gtest.output, executable_name(argv[0]));
    if (!report.error.empty()) {
        return command_line_error(program, report.error);
    }

    // Before the pool's threads, which inherit what the watch sets up.
    CasesInFlight in_flight;
    InterruptWatch watch(in_flight);
    const SlowRunNotice slow_runs(
        in_flight, kSuite, [](const std::string& lines) { std::fputs(lines.c_str(), stderr); });
    const unsigned jobs =
        gtest.one_at_a_time ? 1 : parsed.options.jobs.value_or(default_jobs(table.size()));
    CaseLimits limits = parsed.options.limits;
    limits.catch_exceptions = gtest.catch_exceptions;
    CaseScheduler scheduler(table, jobs, limits, in_flight);

    // Every output of a run, each told every event in this order.
    RunOutputs outputs;
    outputs.add<HookExeAnnouncement>(hook_exe_path());
    outputs.add<ConsoleReport>(ConsoleSettings{.program = program,
                                               .suite = kSuite,
                                               .colour = console_colours(gtest.color),
                                               .brief = gtest.brief,
                                               .print_time = gtest.print_time,
                                               .repeat = gtest.repeat,
                                               .filter = gtest.filter,
                                               .shard = gtest.shard,
                                               .shuffle = gtest.shuffle});
    // Just after the console has flushed a case's first line.
    const StandardOutputWatch& output_watch = outputs.add<StandardOutputWatch>(in_flight);
    const ReportFileOutput* report_file = nullptr;
    if (report.file && !gtest.list_tests) {
        report_file = &outputs.add<ReportFileOutput>(
            std::move(*report.file),
            ReportFileSettings{.suite = kSuite, .repeat = gtest.repeat, .shuffle = gtest.shuffle});
    }
    outputs.add<RepeatSummary>(program, kSuite, gtest.repeat);
    outputs.add<HookLatencyLines>(kSuite, gtest.repeat);
    // Last: the very end of the run.
    outputs.add<KeptHomesSummary>();

    // What ends every run, interrupted or not: the report out, or a line that says why not.
    const auto finish = [&] {
        std::fflush(stdout);
        if (report_file != nullptr && !report_file->error().empty()) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), report_file->error().c_str());
        }
        std::fflush(stderr);
    };
    const std::function<void()> interrupted = [&] {
        finish();
        watch.end_if_interrupted();
    };
    const GTestRunEnd end = run_gtest(table, kSuite, scheduler, outputs, in_flight, interrupted);
    finish();
    watch.end_if_interrupted();
    // An empty selection fails, and so does a report file that could not be written (finish()
    // has said why).
    const bool failed = !end.passed || end.selected_nothing ||
                        (report_file != nullptr && !report_file->error().empty());
    return status_after_report(program, failed ? kExitFailed : kExitAllPassed,
                               output_watch.failure());
}

}  // namespace kit
