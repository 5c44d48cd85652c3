#include "kit/registry/case_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "kit/registry/case_journal.hpp"
#include "kit/registry/checks.hpp"
#include "kit/registry/stop.hpp"

namespace kit {
namespace {

class RegisteredCase : public testing::Test {
  public:
    explicit RegisteredCase(void (*function)()) : function_(function) {}

    void TestBody() override {
        CaseOutcome outcome = run_case(function_);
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
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        // GoogleTest leaves what it does not know in argv; it would silently ignore the rest.
        std::fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", argv[0], argv[1]);
        return kExitFailed;
    }
    for (const CaseEntry& entry : table) {
        const std::string name(entry.name);
        testing::RegisterTest("hook_chain", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [function = entry.function]() -> testing::Test* {
                                  return new RegisteredCase(function);
                              });
    }
    return RUN_ALL_TESTS() == 0 ? kExitAllPassed : kExitFailed;
}

}  // namespace kit
