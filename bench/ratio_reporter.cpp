#include "bench/ratio_reporter.hpp"

#include <cstdio>
#include <thread>
#include <utility>

namespace bench {
namespace {

std::string floor_label(const std::vector<FloorTerm>& floor) {
    std::string label;
    for (const FloorTerm& term : floor) {
        if (!label.empty()) {
            label.append("+");
        }
        if (term.times != 1) {
            char times[24];
            std::snprintf(times, sizeof times, "%g*", term.times);
            label.append(times);
        }
        if (!term.counter_of.empty()) {
            label.append(term.counter_of).append(".");
        }
        label.append(term.name);
    }
    return floor.size() > 1 ? "(" + label + ")" : label;
}

}  // namespace

RatioReporter::RatioReporter(benchmark::BenchmarkReporter& display, std::vector<Ratio> ratios)
    : display_(display), ratios_(std::move(ratios)) {}

bool RatioReporter::ReportContext(const Context& context) {
    return display_.ReportContext(context);
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        if (run.error_occurred) {
            failed_.insert(name);
            continue;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (!median && !single) {
            continue;
        }
        Median& kept = medians_[name];
        kept.real_seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        kept.counters.clear();
        for (const auto& [counter_name, counter] : run.counters) {
            kept.counters[counter_name] = counter.value;
        }
    }
    display_.ReportRuns(runs);
}

std::optional<double> RatioReporter::floor_seconds(const Ratio& ratio) const {
    double sum = 0;
    for (const FloorTerm& term : ratio.floor) {
        const std::string& owner = !term.from_counter        ? term.name
                                   : term.counter_of.empty() ? ratio.measured
                                                             : term.counter_of;
        const auto source = medians_.find(owner);
        if (source == medians_.end()) {
            return std::nullopt;
        }
        if (!term.from_counter) {
            sum += term.times * source->second.real_seconds;
            continue;
        }
        const auto counter = source->second.counters.find(term.name);
        if (counter == source->second.counters.end()) {
            return std::nullopt;
        }
        sum += term.times * counter->second;
    }
    return sum;
}

void RatioReporter::Finalize() {
    display_.Finalize();
    // After the display reporter's output, so the ratios are the last lines.
    std::printf("\nRatios of median real times (cores: %u)\n", std::thread::hardware_concurrency());
    for (const Ratio& ratio : ratios_) {
        const std::string label = ratio.measured + "/" + floor_label(ratio.floor);
        std::string failed = failed_.contains(ratio.measured) ? ratio.measured : "";
        for (const FloorTerm& term : ratio.floor) {
            const std::string& owner = term.from_counter ? term.counter_of : term.name;
            if (failed.empty() && !owner.empty() && failed_.contains(owner)) {
                failed = owner;
            }
        }
        if (!failed.empty()) {
            std::printf("ratio %s: not measured, %s failed\n", label.c_str(), failed.c_str());
            continue;
        }
        const auto measured = medians_.find(ratio.measured);
        const std::optional<double> floor = floor_seconds(ratio);
        if (measured == medians_.end() || !floor || *floor <= 0) {
            continue;  // filtered out
        }
        const double value = measured->second.real_seconds / *floor;
        std::string target;
        if (ratio.target) {
            char text[48];
            std::snprintf(text, sizeof text, ", target %.2f: %s", *ratio.target,
                          value <= *ratio.target ? "met" : "MISSED");
            target = text;
        }
        std::printf("ratio %s = %.2f  (%.1f us / %.1f us%s)\n", label.c_str(), value,
                    measured->second.real_seconds * 1e6, *floor * 1e6, target.c_str());
    }
    std::fflush(stdout);
}

}  // namespace bench
