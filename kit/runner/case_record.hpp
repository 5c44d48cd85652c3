// One case in one iteration, as it ended: made once, by the case as it ends (run_case), and read
// by every output, which renders it and never reads anything back from text or from the disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/invocation/run_record.hpp"

namespace kit {

enum class CaseEnd {
    passed,       // the case function returned
    failed,       // a check or set-up step stopped it
    interrupted,  // an interruption killed its runs while it was in flight
    not_started,  // an interruption came before it could start
    skipped,      // GoogleTest ran no case for its test (--gtest_fail_fast after a failure)
};

// One run of the hook executable as the case's record keeps it.
struct CaseRun {
    RunRecord record;  // its outputs cut to what a report shows of them
    // What the run did to its home ("+ path (36 bytes), ..."); empty when it was not listed.
    std::string changed;
    // The command that replays the run from the copy kept of its start, or why there is none;
    // empty when no copy was asked for.
    std::string replay;
    std::filesystem::path replay_script;  // the script that does the same; empty: none written
};

struct CaseRecord {
    std::string name;  // the case's name in the table
    CaseEnd end = CaseEnd::passed;
    // Where the case stopped and the exact stop message; empty for a passed or skipped case.
    std::string stop_file;
    int stop_line = 0;
    std::string stop_message;
    std::vector<CaseRun> runs;  // in the order the case made them
    // Each home the case still held as it stopped, listed as the report shows it then, before the
    // stop let go of it.
    std::vector<std::string> homes_at_stop;
    // False once an interruption removed the copies that the runs' replays need.
    bool replays_kept = true;
    std::chrono::system_clock::time_point start;    // wall clock, for timestamps
    std::chrono::nanoseconds duration{};            // the case's own, on the steady clock
    std::vector<std::filesystem::path> kept_homes;  // left behind as --keep_sandbox asked

    bool passed() const { return end == CaseEnd::passed; }
    bool skipped() const { return end == CaseEnd::skipped; }
    // A failure as GoogleTest counts it: stopped, interrupted or not started.
    bool failed() const { return !passed() && !skipped(); }
    std::chrono::milliseconds duration_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
    }
};

// What a report shows under a failed case's stop message: its runs, then every home it held at
// the stop. Empty when there is neither.
std::string case_details(const CaseRecord& record);

// The stop message, then a blank line and the details when there are any: the text of a failure.
std::string failure_text(const CaseRecord& record);

}  // namespace kit
