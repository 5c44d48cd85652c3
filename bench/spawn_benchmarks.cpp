// One hook run of the trivial child, against the same child spawned and reaped bare, without
// and with the three pipes.
#include <benchmark/benchmark.h>

#include "bench/bare_spawn.hpp"
#include "bench/bench_support.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/runner/case_session.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace bench {
namespace {

void raw_spawn(benchmark::State& state) {
    const auto child = trivial_child_path();
    for (auto _ : state) {
        int exit_code = -1;
        if (const auto error = spawn_and_wait(child, "hook-check", exit_code); error) {
            state.SkipWithError(error.message().c_str());
            break;
        }
        if (exit_code != 0) {
            state.SkipWithError("the trivial child did not exit 0");
            break;
        }
    }
}

void bare_pipe_spawn(benchmark::State& state) {
    const auto child = trivial_child_path();
    const std::string payload = kit::hook_check_payload("test-session-bench-001");
    for (auto _ : state) {
        int exit_code = -1;
        if (const auto error = spawn_with_pipes_and_wait(child, "hook-check", payload, exit_code);
            error) {
            state.SkipWithError(error.message().c_str());
            break;
        }
        if (exit_code != 0) {
            state.SkipWithError("the trivial child did not exit 0");
            break;
        }
    }
}

// Inside a case context of its own, as a run inside a case is.
void run_hook_check(benchmark::State& state) {
    reporting_stops(state, [&] {
        const kit::HookExecutable child(trivial_child_path());
        const kit::SandboxHome home = kit::create_sandbox_home(child.program());
        for (auto _ : state) {
            const kit::CaseSession session;
            const kit::HookRun run = child.run_hook_check(home.path(), "test-session-bench-001");
            if (run.exit_code != 0) {
                state.SkipWithError("the trivial child did not exit 0");
                break;
            }
        }
    });
}

}  // namespace

BENCHMARK(raw_spawn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_pipe_spawn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(run_hook_check)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace bench
