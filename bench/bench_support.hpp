// What the benchmark files share: the programs they start and how a kit stop is reported.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "kit/core/stop.hpp"

namespace bench {

// The static test child, built next to this program.
inline std::filesystem::path trivial_child_path() {
    return HOOK_CHAIN_TRIVIAL_CHILD;
}

// Runs `body`; a kit operation that stops (it would stop a case) ends the benchmark with the stop
// message instead of terminating the program.
template <class Body>
void reporting_stops(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const kit::CaseStop& stop) {
        state.SkipWithError(stop.message.c_str());
    }
}

}  // namespace bench
