// The stand-in's hook-check as the cases meet it: a fresh home with one perch, nothing to drain
// or one spooled message. Only the run itself is timed.
#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "bench/bench_support.hpp"
#include "kit/core/checks.hpp"
#include "kit/files/file_io.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/perch/perch.hpp"
#include "kit/runner/case_session.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"
#include "kit/text/utf8.hpp"

namespace bench {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "bench-agent";
constexpr std::string_view kSession = "test-session-bench-001";
constexpr std::string_view kBody = "Hello from integration test";

// Makes the state with the clock stopped, times one hook-check, and lets `accept` judge the
// run so a broken hook never passes for a fast one.
template <class Seed, class Accept>
void hook_check_on_fresh_perch(benchmark::State& state, Seed&& seed, Accept&& accept) {
    reporting_stops(state, [&] {
        for (auto _ : state) {
            state.PauseTiming();
            std::optional<kit::SandboxHome> home = kit::create_sandbox_home();
            seed(kit::create_perch(home->path(), kAgent, kSession));
            const kit::CaseSession session;
            state.ResumeTiming();

            const kit::HookRun run = kit::run_hook_check(home->path(), kSession);

            state.PauseTiming();
            const bool accepted = run.exit_code == 0 && accept(run);
            home.reset();
            state.ResumeTiming();
            if (!accepted) {
                state.SkipWithError(("hook-check did not do its job; stdout: " + run.stdout_text +
                                     " stderr: " + run.stderr_text)
                                        .c_str());
                break;
            }
        }
    });
}

void vesk_hook_check_empty(benchmark::State& state) {
    hook_check_on_fresh_perch(
        state, [](const fs::path&) {},
        [](const kit::HookRun& run) { return kit::trim_white_space(run.stdout_text).empty(); });
}

void vesk_hook_check_drain(benchmark::State& state) {
    hook_check_on_fresh_perch(
        state,
        [](const fs::path& perch) {
            kit::SpoolConnection seeding = kit::open_spool(perch);
            kit::create_spool_table(seeding);
            kit::insert_spool_message(seeding, "friend", kBody, 0, 0);
            seeding = kit::SpoolConnection();
            kit::require(kit::write_file(perch / ".has-messages", ""));
        },
        [](const kit::HookRun& run) { return kit::contains(run.stdout_text, kBody); });
}

}  // namespace

BENCHMARK(vesk_hook_check_empty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(vesk_hook_check_drain)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace bench
