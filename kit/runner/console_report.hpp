// The report on standard output, in GoogleTest's layout: what a developer reads and what tools
// that read GoogleTest's console output (CTest, IDE adapters) parse. The layout is this program's
// own and pinned by the approved outputs of the self-tests.
//
// Each case's result line carries the case's own duration. A failed case shows where it stopped
// ("file:line: Failure", which editors read), "Failed", its stop message and what it ran. Just
// before the result line comes one "sandbox kept: PATH" line for each home the case kept, passed
// or failed, and for a passed case the replay script of each of its runs. A selection of no case
// is one line on standard error instead; an interrupted run ends with a line that says what
// interrupted it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/runner/run_output.hpp"

namespace kit {

// How the report names a home that --keep_sandbox left behind, on a line of its own after the
// case's runs.
inline constexpr std::string_view kSandboxKeptLabel = "sandbox kept: ";
// How the report of a passed case names the script that replays each of its runs from the copy
// kept of its start, one line per run, in their order, after the home's line.
inline constexpr std::string_view kReplayScriptLabel = "  replay script: ";

// The last line of an interrupted run's report: "hook_chain: the run was interrupted by SIGINT;
// 3 cases were interrupted, 4 cases were not started".
std::string interruption_line(std::string_view program, const InterruptionSummary& summary);

// Whether --gtest_color=`flag` colours the report: "yes", "true", "t" or "1" (any case) do;
// "auto" does when standard output is a terminal whose TERM is known to take ANSI colours.
bool console_colours(std::string_view flag);

struct ConsoleSettings {
    std::string program;  // names the program in its own lines
    std::string suite;    // before each case's name
    bool colour = false;
    bool brief = false;  // --gtest_brief: failed cases only
    bool print_time = true;
    int repeat = 1;
    std::string filter = "*";  // as given; "*" is no filter
    struct Shard {
        int index = 0;      // from 0
        std::string total;  // as GTEST_TOTAL_SHARDS gives it
    };
    std::optional<Shard> shard;
    bool shuffle = false;
};

class ConsoleReport final : public RunOutput {
  public:
    explicit ConsoleReport(ConsoleSettings settings) : settings_(std::move(settings)) {}

    void program_start(const ProgramStart& event) override;
    void iteration_start(const IterationStart& event) override;
    void case_start(const CaseStart& event) override;
    void case_end(const CaseRecord& record) override;
    void iteration_end(const IterationEnd& event) override;

  private:
    enum class Colour { green, red, yellow };
    void print(Colour colour, std::string_view text) const;
    std::string full_name(std::string_view name) const;

    ConsoleSettings settings_;
    bool silent_ = false;      // a selection of no case prints nothing here
    std::size_t running_ = 0;  // cases that run in this iteration
};

}  // namespace kit
