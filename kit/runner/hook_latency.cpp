#include "kit/runner/hook_latency.hpp"

#include <algorithm>
#include <cstdio>

namespace kit {
namespace {

using std::chrono::nanoseconds;

std::string ms_text(nanoseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(elapsed.count()) / 1e6);
    return text;
}

bool judged(const CaseRecord& record) {
    return record.end == CaseEnd::passed || record.end == CaseEnd::failed;
}

}  // namespace

void HookLatencyTally::add(const IterationEnd& event) {
    for (const CaseRecord& record : event.records) {
        if (!judged(record)) {
            continue;
        }
        const std::string& case_name =
            case_names_.try_emplace(record.name, suite_ + "." + record.name).first->second;
        for (const CaseRun& run : record.runs) {
            const std::vector<std::string>& args = run.record.request.args;
            Runs& runs = runs_[args.empty() ? "run" : args.front()];
            switch (run.record.end) {
                case RunEnd::exited:
                    runs.timed.push_back({run.record.elapsed, &case_name, event.iteration});
                    break;
                case RunEnd::killed:
                    ++runs.killed;
                    break;
                case RunEnd::not_started:
                    ++runs.not_started;
                    break;
                case RunEnd::unfinished:
                    ++runs.unfinished;
                    break;
            }
        }
    }
}

std::vector<HookLatency> HookLatencyTally::figures() const {
    std::vector<HookLatency> figures;
    for (const auto& [subcommand, runs] : runs_) {
        HookLatency latency;
        latency.subcommand = subcommand;
        latency.runs = runs.timed.size();
        latency.killed = runs.killed;
        latency.not_started = runs.not_started;
        latency.unfinished = runs.unfinished;
        if (!runs.timed.empty()) {
            std::vector<nanoseconds> sorted;
            sorted.reserve(runs.timed.size());
            for (const Timed& timed : runs.timed) {
                sorted.push_back(timed.elapsed);
            }
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            latency.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            // Nearest rank: the smallest duration that at least 95 % of the runs do not exceed.
            latency.percentile_95 = sorted[(95 * n + 99) / 100 - 1];
            // The first run of the slowest time, in the order they came.
            const auto slowest = std::max_element(
                runs.timed.begin(), runs.timed.end(),
                [](const Timed& a, const Timed& b) { return a.elapsed < b.elapsed; });
            latency.slowest = slowest->elapsed;
            latency.slowest_case = *slowest->case_name;
            latency.slowest_iteration = slowest->iteration;
        }
        figures.push_back(std::move(latency));
    }
    return figures;
}

std::string hook_latency_line(const HookLatency& latency) {
    std::string line = latency.subcommand + ": " + std::to_string(latency.runs) +
                       (latency.runs == 1 ? " run" : " runs");
    if (latency.runs > 0) {
        line.append(", median ").append(ms_text(latency.median)).append(" ms");
        line.append(", 95th percentile ").append(ms_text(latency.percentile_95)).append(" ms");
        line.append(", slowest ").append(ms_text(latency.slowest)).append(" ms (");
        line.append(latency.slowest_case).append(", iteration ");
        line.append(std::to_string(latency.slowest_iteration)).append(")");
    }
    std::string apart;
    const auto count_apart = [&](std::size_t count, std::string_view what) {
        if (count > 0) {
            apart.append(apart.empty() ? "; " : ", ").append(std::to_string(count)).append(" ");
            apart.append(what);
        }
    };
    count_apart(latency.killed, "killed");
    count_apart(latency.not_started, "not started");
    count_apart(latency.unfinished, "unfinished");
    return line + apart;
}

std::vector<std::pair<std::string, std::string>> hook_latency_properties(
    const HookLatencyTally& tally) {
    std::vector<std::pair<std::string, std::string>> properties;
    for (const HookLatency& latency : tally.figures()) {
        const std::string& name = latency.subcommand;
        properties.emplace_back(name + "_runs", std::to_string(latency.runs));
        if (latency.runs > 0) {
            properties.emplace_back(name + "_median_ms", ms_text(latency.median));
            properties.emplace_back(name + "_p95_ms", ms_text(latency.percentile_95));
            properties.emplace_back(name + "_slowest_ms", ms_text(latency.slowest));
            properties.emplace_back(name + "_slowest_case", latency.slowest_case);
            properties.emplace_back(name + "_slowest_iteration",
                                    std::to_string(latency.slowest_iteration));
        }
        properties.emplace_back(name + "_killed", std::to_string(latency.killed));
        properties.emplace_back(name + "_not_started", std::to_string(latency.not_started));
        properties.emplace_back(name + "_unfinished", std::to_string(latency.unfinished));
    }
    return properties;
}

void HookLatencyLines::iteration_start(const IterationStart& event) {
    ran_cases_ = ran_cases_ || event.cases_running() > 0;
}

void HookLatencyLines::iteration_end(const IterationEnd& event) {
    if (repeat_ != 1) {
        tally_.add(event);
    }
}

void HookLatencyLines::program_end(const ProgramEnd&) {
    if (repeat_ == 1 || !ran_cases_) {
        return;
    }
    std::string text;
    for (const HookLatency& latency : tally_.figures()) {
        text.append(hook_latency_line(latency)).append("\n");
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kit
