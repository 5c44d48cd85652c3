#include "kit/runner/repeat_summary.hpp"

#include <cstdio>
#include <optional>

#include "kit/files/path_text.hpp"

namespace kit {
namespace {

std::string iterations_text(int count) {
    return std::to_string(count) + (count == 1 ? " iteration" : " iterations");
}

}  // namespace

std::string repeat_summary_text(std::string_view program,
                                const std::map<std::string, RepeatedCase>& cases, int iterations,
                                int interrupted_iteration, std::string_view interruption_cause) {
    std::string out = std::string(program) + ": summary of " + iterations_text(iterations);
    if (interrupted_iteration > 0) {
        out += "; iteration " + std::to_string(interrupted_iteration) + " was interrupted by " +
               std::string(interruption_cause) + " and is not counted";
    }
    out += "\n";
    bool any_failed = false;
    for (const auto& [name, repeated] : cases) {
        if (repeated.failed_iterations.empty()) {
            continue;
        }
        any_failed = true;
        out += name + " failed in " + std::to_string(repeated.failed_iterations.size()) + " of " +
               iterations_text(iterations) + ": ";
        for (std::size_t i = 0; i < repeated.failed_iterations.size(); ++i) {
            out += (i == 0 ? "" : ", ") + std::to_string(repeated.failed_iterations[i]);
        }
        out += "\n";
        out.append("first stop message (iteration ")
            .append(std::to_string(repeated.failed_iterations.front()))
            .append("):\n")
            .append(repeated.first_stop_message)
            .append(repeated.first_stop_message.ends_with('\n') ? "" : "\n");
        for (const RepeatedCase::KeptHome& kept : repeated.kept_homes) {
            out.append("sandbox kept in iteration ")
                .append(std::to_string(kept.iteration))
                .append(": ")
                .append(path_to_utf8(kept.home))
                .append("\n");
        }
    }
    if (!any_failed) {
        out += "no case failed in any of them\n";
    }
    return out;
}

RepeatSummary::RepeatSummary(std::string program, const CasesInFlight& cases,
                             const CaseFactsBook& facts)
    : program_(std::move(program)),
      in_flight_(cases),
      facts_(facts),
      enabled_(GTEST_FLAG_GET(repeat) != 1) {}

void RepeatSummary::OnTestIterationStart(const testing::UnitTest&, int iteration) {
    iteration_ = iteration + 1;
}

void RepeatSummary::OnTestIterationEnd(const testing::UnitTest& unit_test, int) {
    if (in_flight_.interruption()) {
        // The interrupt ends the program after this iteration: the summary comes out now.
        interrupted_ = iteration_;
        print_once(unit_test);
        return;
    }
    ++completed_;
    for (const auto& [name, facts] : facts_.entries()) {
        RepeatedCase& repeated = cases_[name];
        if (!facts.passed) {
            if (repeated.failed_iterations.empty()) {
                repeated.first_stop_message = facts.stop_message;
            }
            repeated.failed_iterations.push_back(iteration_);
        }
        for (const std::filesystem::path& home : facts.kept_homes) {
            repeated.kept_homes.push_back({iteration_, home});
        }
    }
}

void RepeatSummary::OnTestProgramEnd(const testing::UnitTest& unit_test) {
    print_once(unit_test);
}

void RepeatSummary::print_once(const testing::UnitTest& unit_test) {
    // No summary of a single run, nor of a selection without cases, which says so itself.
    if (!enabled_ || printed_ || unit_test.test_to_run_count() == 0) {
        return;
    }
    printed_ = true;
    const std::optional<InterruptionSummary> interruption = in_flight_.interruption();
    const std::string text =
        repeat_summary_text(program_, cases_, completed_, interrupted_,
                            interruption ? std::string_view(interruption->cause) : "");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kit
