// Prints each benchmark's median next to the median of its floor from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

// One part of a floor: `times` the median real time of benchmark `name`, or, when
// `from_counter`, the median of counter `name` (seconds per iteration) of the measured benchmark,
// or of benchmark `counter_of` when that is given.
struct FloorTerm {
    std::string name;
    bool from_counter = false;
    double times = 1;
    std::string counter_of{};
};

// The median real time of `measured` divided by the sum of its floor's terms.
struct Ratio {
    std::string measured;
    std::vector<FloorTerm> floor;
    std::optional<double> target;  // the ratio the program aims to stay under
};

// Wraps the display reporter chosen by --benchmark_format, keeps the medians that pass through
// it (the single run when there are no repetitions) and prints the ratios at the end.
class RatioReporter : public benchmark::BenchmarkReporter {
  public:
    // `display` is not owned: the library keeps its default display reporter itself.
    RatioReporter(benchmark::BenchmarkReporter& display, std::vector<Ratio> ratios);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

  private:
    struct Median {
        double real_seconds = 0;
        std::map<std::string, double> counters;
    };
    // Empty when a term's benchmark or counter did not run.
    std::optional<double> floor_seconds(const Ratio& ratio) const;

    benchmark::BenchmarkReporter& display_;
    std::vector<Ratio> ratios_;
    std::map<std::string, Median> medians_;
    std::set<std::string> failed_;
};

}  // namespace bench
