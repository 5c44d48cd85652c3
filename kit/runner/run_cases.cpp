#include "kit/runner/run_cases.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/case_facts.hpp"
#include "kit/runner/case_report_file.hpp"
#include "kit/runner/case_report_printer.hpp"
#include "kit/runner/case_scheduler.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/gtest_flags.hpp"
#include "kit/runner/hook_exe_check.hpp"
#include "kit/runner/interrupt_watch.hpp"
#include "kit/runner/kept_homes_summary.hpp"
#include "kit/runner/repeat_summary.hpp"
#include "kit/runner/runner_help.hpp"
#include "kit/runner/runner_options.hpp"
#include "kit/runner/slow_run_notice.hpp"
#include "kit/runner/standard_output.hpp"

namespace kit {
namespace {

constexpr const char* kSuite = "hook_chain";

// One registered test: it files the facts of its case, however the case was run, and fails as
// the case failed.
class RegisteredCase : public testing::Test {
  public:
    RegisteredCase(CaseScheduler& scheduler, std::size_t table_index, CaseFactsBook& facts)
        : scheduler_(scheduler), table_index_(table_index), facts_(facts) {}

    void TestBody() override {
        CaseOutcome outcome = scheduler_.outcome_of(table_index_);
        facts_.record(
            full_test_name(*testing::UnitTest::GetInstance()->current_test_info()),
            {.start = outcome.started,
             .duration = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.duration),
             .passed = outcome.passed,
             .stop_message = outcome.passed ? std::string() : outcome.message,
             .kept_homes = std::move(outcome.kept_homes)});
        if (outcome.passed) {
            return;
        }
        std::string text = std::move(outcome.message);
        if (!outcome.report.empty()) {
            text.append("\n\n").append(outcome.report);
        }
        ADD_FAILURE_AT(std::string(outcome.file).c_str(), outcome.line) << text;
    }

  private:
    CaseScheduler& scheduler_;
    std::size_t table_index_;
    CaseFactsBook& facts_;
};

// Hands a listener to GoogleTest for as long as this lives, and takes it back.
template <class Listener>
class ListenerLoan {
  public:
    explicit ListenerLoan(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {
        testing::UnitTest::GetInstance()->listeners().Append(listener_.get());
    }
    ~ListenerLoan() { testing::UnitTest::GetInstance()->listeners().Release(listener_.get()); }
    ListenerLoan(const ListenerLoan&) = delete;
    ListenerLoan& operator=(const ListenerLoan&) = delete;
    Listener& operator*() const { return *listener_; }

  private:
    std::unique_ptr<Listener> listener_;
};

// Ends an interrupted run once its iteration has been reported, so that --gtest_repeat starts
// no further one. GoogleTest calls an iteration's end on its listeners in reverse order, so this
// listener, appended before the printer and the report file, comes after both.
class InterruptedRunEnd : public testing::EmptyTestEventListener {
  public:
    InterruptedRunEnd(const CasesInFlight& cases, InterruptWatch& watch,
                      std::function<void()> finish)
        : cases_(cases), watch_(watch), finish_(std::move(finish)) {}

    void OnTestIterationEnd(const testing::UnitTest&, int) override {
        if (cases_.interruption()) {
            finish_();
            watch_.end_if_interrupted();
        }
    }

  private:
    const CasesInFlight& cases_;
    InterruptWatch& watch_;
    std::function<void()> finish_;
};

// These GoogleTest features need the cases one after the other, each inside its own test.
bool needs_one_at_a_time() {
    return GTEST_FLAG_GET(shuffle) || GTEST_FLAG_GET(break_on_failure) || GTEST_FLAG_GET(fail_fast);
}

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

    std::vector<char*> gtest_argv{argv[0]};
    for (std::string& arg : args) {
        gtest_argv.push_back(arg.data());
    }
    gtest_argv.push_back(nullptr);
    int gtest_argc = static_cast<int>(gtest_argv.size()) - 1;
    testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
    if (gtest_argc > 1) {
        // GoogleTest leaves what it does not know in argv; it would silently ignore the rest.
        return command_line_error(
            program, "unknown argument '" + std::string(gtest_argv[1]) + "' (see --help)");
    }
    if (const auto refused = refused_gtest_settings()) {
        return command_line_error(program, *refused);
    }
    // Where the report goes is settled before any case runs. A listing writes GoogleTest's own
    // list of the tests there; a run writes this program's report instead of GoogleTest's.
    ReportFileChoice report = choose_report_file(GTEST_FLAG_GET(output), executable_name(argv[0]));
    if (!report.error.empty()) {
        return command_line_error(program, report.error);
    }
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Before the pool's threads, which inherit what the watch sets up.
    CasesInFlight in_flight;
    InterruptWatch watch(in_flight);
    const SlowRunNotice slow_runs(
        in_flight, kSuite, [](const std::string& lines) { std::fputs(lines.c_str(), stderr); });
    const ListenerLoan facts(std::make_unique<CaseFactsBook>());
    std::optional<ListenerLoan<CaseReportFile>> report_file;
    // What ends every run, interrupted or not: the report out, or a line that says why not.
    const auto finish = [&] {
        std::fflush(stdout);
        if (report_file && !(**report_file).error().empty()) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), (**report_file).error().c_str());
        }
        std::fflush(stderr);
    };
    const ListenerLoan interrupted_run_end(
        std::make_unique<InterruptedRunEnd>(in_flight, watch, finish));
    // After the printer's end of an iteration, before the interrupted run's end.
    const ListenerLoan summary(std::make_unique<RepeatSummary>(program, in_flight, *facts));
    if (report.file && !GTEST_FLAG_GET(list_tests)) {
        // Released, GoogleTest's writer is ours to delete: it goes at the end of this block.
        const std::unique_ptr<testing::TestEventListener> gtest_writer(
            listeners.Release(listeners.default_xml_generator()));
        report_file.emplace(std::make_unique<CaseReportFile>(std::move(*report.file), *facts));
    }

    const unsigned jobs =
        needs_one_at_a_time() ? 1 : parsed.options.jobs.value_or(default_jobs(table.size()));
    const ListenerLoan hook_exe(std::make_unique<HookExeAnnouncement>(hook_exe_path()));
    const ListenerLoan printer(std::make_unique<CaseReportPrinter>(
        std::unique_ptr<testing::TestEventListener>(
            listeners.Release(listeners.default_result_printer())),
        program, in_flight, *facts));
    const ListenerLoan scheduler(
        std::make_unique<CaseScheduler>(table, kSuite, jobs, parsed.options.limits, in_flight));
    const ListenerLoan output_watch(std::make_unique<StandardOutputWatch>(in_flight));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string name(table[i].name);
        testing::RegisterTest(kSuite, name.c_str(), nullptr, nullptr,
                              table[i].definition.file_name(),
                              static_cast<int>(table[i].definition.line()),
                              [&scheduler = *scheduler, i, &facts = *facts]() -> testing::Test* {
                                  return new RegisteredCase(scheduler, i, facts);
                              });
    }
    const ListenerLoan kept_homes(std::make_unique<KeptHomesSummary>(*facts));
    const int status = RUN_ALL_TESTS();
    finish();
    watch.end_if_interrupted();
    // An empty selection fails, and so does a report file that could not be written (finish()
    // has said why).
    const bool failed = status != 0 || (*printer).selected_nothing() ||
                        (report_file && !(**report_file).error().empty());
    return status_after_report(program, failed ? kExitFailed : kExitAllPassed,
                               (*output_watch).failure());
}

}  // namespace kit
