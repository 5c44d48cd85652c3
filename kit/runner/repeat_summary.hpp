// The end of a repeated run (--gtest_repeat other than 1): one summary of every iteration.
//
// Each iteration prints its own report, and a case that fails now and then is hard to find in a
// hundred of them. The summary names each case that failed in any iteration, in how many and
// which (numbered from 1, as a person counts), its first stop message whole, and the iteration
// of every home that --keep_sandbox kept for it:
//
//   hook_chain.hook_check_drains_pending_message failed in 3 of 100 iterations: 4, 17, 80
//
// An interrupted iteration is not counted: its cases were stopped, not judged. The summary then
// comes out at the end of that iteration, before the interrupt ends the program.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kit/runner/run_output.hpp"

namespace kit {

// What one case did over the iterations of a run.
struct RepeatedCase {
    struct KeptHome {
        int iteration;
        std::filesystem::path home;
    };
    std::vector<int> failed_iterations;
    std::string first_stop_message;  // of the first failed iteration, exact bytes
    std::vector<KeptHome> kept_homes;
};

// The summary's text: `cases` by full name, `iterations` counted, and the interrupted
// iteration's number and cause when there was one (0 and empty when not).
std::string repeat_summary_text(std::string_view program,
                                const std::map<std::string, RepeatedCase>& cases, int iterations,
                                int interrupted_iteration, std::string_view interruption_cause);

// Counts each iteration from its records, and prints the summary at the end of the run.
class RepeatSummary final : public RunOutput {
  public:
    // `program` starts the summary's first line; `suite` comes before each case's name.
    RepeatSummary(std::string program, std::string suite, int repeat);

    void iteration_start(const IterationStart& event) override;
    void iteration_end(const IterationEnd& event) override;
    void program_end(const ProgramEnd& event) override;

  private:
    std::string program_;
    std::string suite_;
    bool enabled_;
    bool ran_cases_ = false;
    int interrupted_ = 0;  // the interrupted iteration, or 0
    std::map<std::string, RepeatedCase> cases_;
};

}  // namespace kit
