// The fixtures the cases pay for around their hook runs (the home, the perch, both together, and
// the drain case's spool seed), each against the same file-system or database work done with
// bare calls.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "bench/bare_home.hpp"
#include "bench/bare_spool.hpp"
#include "bench/bench_support.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/perch/perch.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"

namespace bench {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kSession = "test-session-bench-001";

// A bare floor that failed half-way leaves no directory behind.
void remove_leftover(const fs::path& home) {
    if (!home.empty()) {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
}

// Ends one round of a floor: removes the home the round made, and stops the benchmark with the
// error of the round or of the removal. Returns false when it stopped.
bool end_floor_round(benchmark::State& state, const fs::path& home, std::error_code error) {
    if (!error) {
        error = bare_remove_tree(home);
    }
    if (error) {
        remove_leftover(home);
        state.SkipWithError(error.message().c_str());
        return false;
    }
    return true;
}

void create_sandbox_home(benchmark::State& state) {
    reporting_stops(state, [&] {
        for (auto _ : state) {
            std::optional<kit::SandboxHome> home = kit::create_sandbox_home();
            home.reset();  // the release is part of the fixture's cost
        }
    });
}

void bare_sandbox_home(benchmark::State& state) {
    const fs::path temp = fs::temp_directory_path();
    const std::string settings = kit::host_settings_text(kit::hook_exe_path());
    for (auto _ : state) {
        fs::path home;
        auto error = bare_create_home(temp, settings, kit::kLiveAgentIdsText, home);
        if (!end_floor_round(state, home, error)) {
            break;
        }
    }
}

// A new agent in one home each time, so every call makes the whole perch, as a case's does.
void create_perch(benchmark::State& state) {
    reporting_stops(state, [&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        std::size_t agent = 0;
        for (auto _ : state) {
            const std::string agent_id = "agent-" + std::to_string(agent++);
            benchmark::DoNotOptimize(kit::create_perch(home.path(), agent_id, kSession));
        }
    });
}

void bare_perch(benchmark::State& state) {
    reporting_stops(state, [&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const std::string info =
            kit::perch_info_text("agent-0", kSession, kit::current_process_id());
        std::size_t agent = 0;
        for (auto _ : state) {
            const std::string agent_id = "agent-" + std::to_string(agent++);
            if (const auto error = bare_create_perch(home.path(), agent_id, info)) {
                state.SkipWithError(error.message().c_str());
                break;
            }
        }
    });
}

// What every case pays around its hook runs: its home with one perch, made and removed.
void case_fixtures(benchmark::State& state) {
    reporting_stops(state, [&] {
        for (auto _ : state) {
            std::optional<kit::SandboxHome> home = kit::create_sandbox_home();
            kit::create_perch(home->path(), "bench-agent", kSession);
            home.reset();
        }
    });
}

void bare_case_fixtures(benchmark::State& state) {
    const fs::path temp = fs::temp_directory_path();
    const std::string settings = kit::host_settings_text(kit::hook_exe_path());
    const std::string info =
        kit::perch_info_text("bench-agent", kSession, kit::current_process_id());
    for (auto _ : state) {
        fs::path home;
        auto error = bare_create_home(temp, settings, kit::kLiveAgentIdsText, home);
        if (!error) {
            error = bare_create_perch(home, "bench-agent", info);
        }
        if (!end_floor_round(state, home, error)) {
            break;
        }
    }
}

// Each seed goes into a fresh folder, made while the clock is stopped.
template <class Seed>
void seed_in_fresh_folders(benchmark::State& state, Seed&& seed) {
    reporting_stops(state, [&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        std::size_t folder = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const fs::path perch = home.path() / std::to_string(folder++);
            ::mkdir(perch.c_str(), 0777);
            state.ResumeTiming();
            if (!seed(perch)) {
                break;
            }
        }
    });
}

void spool_seed(benchmark::State& state) {
    seed_in_fresh_folders(state, [](const fs::path& perch) {
        kit::SpoolConnection seeding = kit::open_spool(perch);
        kit::create_spool_table(seeding);
        kit::insert_spool_message(seeding, "friend", "Hello from integration test", 0, 0);
        return true;
    });
}

void bare_seed(benchmark::State& state, SeedSync sync) {
    seed_in_fresh_folders(state, [&](const fs::path& perch) {
        const std::string error = bare_seed_spool(perch, sync);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
        }
        return error.empty();
    });
}

void bare_spool_seed(benchmark::State& state) {
    bare_seed(state, SeedSync::sqlite_default);
}

// What the seed costs once it no longer waits for the disk.
void bare_spool_seed_unsynced(benchmark::State& state) {
    bare_seed(state, SeedSync::off);
}

}  // namespace

BENCHMARK(create_sandbox_home)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_sandbox_home)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(create_perch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_perch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(case_fixtures)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_case_fixtures)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(spool_seed)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_spool_seed)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_spool_seed_unsynced)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace bench
