// The one unit of this program that knows GoogleTest. It hands GoogleTest the command line and
// reads back its flags, registers the cases, and owns the one listener that turns GoogleTest's
// events into calls on this program's outputs (run_output.hpp). GoogleTest selects, orders,
// repeats and counts the cases; the cases run on this program's scheduler, and everything that is
// printed or written about them is rendered by the outputs from the cases' records.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/case_entry.hpp"
#include "kit/runner/case_scheduler.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/console_report.hpp"
#include "kit/runner/run_output.hpp"

namespace kit {

// GoogleTest's flags, as it has read them from the command line and its environment variables.
struct GTestSettings {
    bool list_tests = false;
    std::string filter;
    int repeat = 1;
    bool shuffle = false;
    bool brief = false;
    std::string color;
    bool print_time = true;
    std::string output;          // --gtest_output's value
    bool one_at_a_time = false;  // shuffle, break_on_failure or fail_fast need the cases in turn
    bool catch_exceptions = true;
    std::optional<ConsoleSettings::Shard> shard;
};

// Hands `args` (the program's own options taken out) to GoogleTest and reads its flags into
// `settings`. One line when GoogleTest leaves an argument it does not know, or when the flags
// would make a run that checks nothing; nothing otherwise.
std::optional<std::string> read_gtest_flags(const char* argv0, const std::vector<std::string>& args,
                                            GTestSettings& settings);

struct GTestRunEnd {
    bool passed = false;            // every selected case passed
    bool selected_nothing = false;  // the filter matched no case in any shard
};

// Registers every case of `table` under `suite` and runs the iterations GoogleTest's flags ask
// for: each selected case's test takes its record from `scheduler`, and `outputs` are told every
// event. After an interrupted iteration `outputs` are told the program's end, and `interrupted`
// is called, which ends the program.
GTestRunEnd run_gtest(std::span<const CaseEntry> table, std::string_view suite,
                      CaseScheduler& scheduler, RunOutputs& outputs, const CasesInFlight& in_flight,
                      const std::function<void()>& interrupted);

}  // namespace kit
