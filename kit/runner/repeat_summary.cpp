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

RepeatSummary::RepeatSummary(std::string program, std::string suite, int repeat)
    : program_(std::move(program)), suite_(std::move(suite)), enabled_(repeat != 1) {}

void RepeatSummary::iteration_start(const IterationStart& event) {
    // A selection without cases says so itself.
    ran_cases_ = ran_cases_ || event.cases_running() > 0;
}

void RepeatSummary::iteration_end(const IterationEnd& event) {
    if (event.interruption) {
        interrupted_ = event.iteration;
        return;
    }
    for (const CaseRecord& record : event.records) {
        RepeatedCase& repeated = cases_[suite_ + "." + record.name];
        if (record.failed()) {
            if (repeated.failed_iterations.empty()) {
                repeated.first_stop_message = record.stop_message;
            }
            repeated.failed_iterations.push_back(event.iteration);
        }
        for (const std::filesystem::path& home : record.kept_homes) {
            repeated.kept_homes.push_back({event.iteration, home});
        }
    }
}

void RepeatSummary::program_end(const ProgramEnd& event) {
    // No summary of a single run, nor of a selection without cases.
    if (!enabled_ || !ran_cases_) {
        return;
    }
    const std::string text =
        repeat_summary_text(program_, cases_, event.iterations, interrupted_,
                            event.interruption ? std::string_view(event.interruption->cause) : "");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kit
