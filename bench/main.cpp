// The benchmark program: every benchmark with its floor, medians over repetitions, and the
// ratios printed after the runs.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "bench/ratio_reporter.hpp"

int main(int argc, char** argv) {
    // Defaults first, so the same flags given on the command line win.
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=11";
    char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char min_time[] = "--benchmark_min_time=0.1";
    for (char* flag : {repetitions, aggregates_only, interleaving, min_time}) {
        args.push_back(flag);
    }
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    using bench::FloorTerm;
    bench::RatioReporter reporter(
        *benchmark::CreateDefaultDisplayReporter(),
        {
            {"run_hook_check", {{"raw_spawn"}}, 1.15},
            {"run_hook_check", {{"bare_pipe_spawn"}}, std::nullopt},
            {"create_sandbox_home", {{"bare_sandbox_home"}}, std::nullopt},
            {"create_perch", {{"bare_perch"}}, std::nullopt},
            {"case_fixtures", {{"bare_case_fixtures"}}, std::nullopt},
            {"spool_seed", {{"bare_spool_seed"}}, std::nullopt},
            {"spool_seed", {{"bare_spool_seed_unsynced"}}, std::nullopt},
            {"run_snapshot", {{"bare_run_copy"}}, std::nullopt},
            {"home_changes", {{"bare_home_walks"}}, std::nullopt},
            {"seven_cases", {{"hook_runs", true}}, 1.25},
            {"seven_cases", {{"longest_case", true}}, std::nullopt},
            // Adds the file-system work no case can skip, done with bare calls: seven homes
            // with a perch each, and the one spool seed.
            {"seven_cases",
             {{"hook_runs", true}, {"bare_case_fixtures", false, 7}, {"bare_spool_seed"}},
             std::nullopt},
            {"seven_cases_concurrent", {{"hook_runs", true}}, std::nullopt},
            // The longest case measured alone, and the longest case of the same concurrent pass,
            // which is slowed by the others sharing the machine.
            {"seven_cases_concurrent", {{"longest_case", true, 1, "seven_cases"}}, 1.3},
            {"seven_cases_concurrent", {{"longest_case", true}}, std::nullopt},
            {"vesk_hook_check_empty", {{"run_hook_check"}}, 2.0},
            {"vesk_hook_check_drain", {{"run_hook_check"}}, std::nullopt},
        });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
