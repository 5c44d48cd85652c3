#include "kit/registry/case_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "kit/registry/case_journal.hpp"
#include "kit/registry/checks.hpp"
#include "kit/registry/runner_options.hpp"
#include "kit/registry/stop.hpp"

namespace kit {
namespace {

class RegisteredCase : public testing::Test {
  public:
    RegisteredCase(void (*function)(), const RunLimits& limits)
        : function_(function), limits_(limits) {}

    void TestBody() override {
        CaseOutcome outcome = run_case(function_, limits_);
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
    void (*function_)();
    RunLimits limits_;
};

}  // namespace

CaseOutcome run_case(const std::function<void()>& body, const RunLimits& limits) {
    const auto started = std::chrono::steady_clock::now();
    CaseJournal journal(limits);
    CaseOutcome outcome;
    try {
        body();
    } catch (CaseStop& stop) {
        outcome.passed = false;
        outcome.file = stop.where.file_name();
        outcome.line = static_cast<int>(stop.where.line());
        outcome.message = std::move(stop.message);
        outcome.report = std::move(stop.report);
    } catch (const std::exception& error) {
        // No kit operation throws these on purpose; report one as a failed set-up step.
        outcome.passed = false;
        outcome.file = __FILE__;
        outcome.line = __LINE__;
        outcome.message = std::string(kUnexpectedFailure) + ": " + error.what();
        outcome.report = journal.report();
    }
    outcome.runs = journal.runs();
    outcome.duration = std::chrono::steady_clock::now() - started;
    return outcome;
}

// A first cut: one thread per slot, each taking the next case in order.
std::vector<CaseOutcome> run_concurrently(std::span<const CaseEntry> cases, unsigned jobs,
                                          const RunLimits& limits) {
    std::vector<CaseOutcome> outcomes(cases.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(jobs, cases.size()));
    for (std::size_t t = 0; t < count; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < cases.size();) {
                outcomes[i] = run_case(cases[i].function, limits);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

int run_cases(std::span<const CaseEntry> table, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedOptions parsed = take_runner_options(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], parsed.error.c_str());
        return kExitFailed;
    }
    if (parsed.options.help) {
        args.insert(args.begin(), "--help");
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
        std::fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", argv[0], gtest_argv[1]);
        return kExitFailed;
    }
    const RunLimits limits = parsed.options.limits;
    for (const CaseEntry& entry : table) {
        const std::string name(entry.name);
        testing::RegisterTest("hook_chain", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [function = entry.function, limits]() -> testing::Test* {
                                  return new RegisteredCase(function, limits);
                              });
    }
    return RUN_ALL_TESTS() == 0 ? kExitAllPassed : kExitFailed;
}

}  // namespace kit
