// What --keep_sandbox=failed adds to each run: the copy of the home as it is just before the run
// and the run's standard input beside it, against the same tree copied and the same input written
// with bare calls. The home is the drain case's just before its hook-check.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "bench/bare_copy.hpp"
#include "bench/bare_home.hpp"
#include "bench/bench_support.hpp"
#include "bench/drain_case_home.hpp"
#include "kit/files/directories.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace bench {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kSession = kDrainCaseSession;

// Each run numbered anew, so every copy goes to a fresh folder as a case's runs do.
void run_snapshot(benchmark::State& state) {
    reporting_stops(state, [&] {
        const DrainCaseHome home;
        const std::string input = kit::hook_check_payload(kSession);
        std::size_t run = 0;
        for (auto _ : state) {
            kit::RunSnapshot snapshot;
            if (const auto error =
                    kit::snapshot_run(home.path(), ++run, "hook-check", input, snapshot)) {
                state.SkipWithError(error.message().c_str());
                break;
            }
        }
    });
}

void bare_run_copy(benchmark::State& state) {
    reporting_stops(state, [&] {
        const DrainCaseHome home;
        const std::string input = kit::hook_check_payload(kSession);
        const fs::path runs = kit::runs_folder_of(home.path());
        kit::require(kit::make_directories(runs));
        std::size_t run = 0;
        for (auto _ : state) {
            const fs::path folder = runs / (std::to_string(++run) + "-hook-check");
            std::error_code error = ::mkdir(folder.c_str(), 0777) == 0
                                        ? std::error_code{}
                                        : std::error_code(errno, std::system_category());
            if (!error) {
                error = bare_copy_tree(home.path(), folder / "home");
            }
            if (!error) {
                error = bare_write_file(folder / "stdin", input);
            }
            if (error) {
                state.SkipWithError(error.message().c_str());
                break;
            }
        }
    });
}

}  // namespace

BENCHMARK(run_snapshot)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_run_copy)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace bench
