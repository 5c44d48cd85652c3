// One run of the hook executable as the run saw it: what it started, what it fed the child, how
// it ended and what the child wrote. A run hands this to its case and renders nothing itself:
// the run line, the replay, what the run changed in its home and the report come from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/process/child_process.hpp"

namespace kit {

enum class RunEnd {
    not_started,  // the child could not be started
    unfinished,   // started, but it could not be fed or collected
    exited,       // the child exited and its output reached its end
    killed,       // its process tree was killed at a limit
};

struct RunRecord {
    ChildSpec request;           // the program, its arguments, the environment set for it
    std::string input;           // the bytes meant for its standard input
    std::filesystem::path home;  // the sandbox home the run points the hook at
    std::chrono::steady_clock::time_point started{};  // when the child was asked to start
    std::chrono::nanoseconds elapsed{};               // from then until its end
    RunEnd end = RunEnd::not_started;
    // exited: its code as the platform gave it (minus the signal's number on POSIX, which only
    // a run line puts in words: exit_text.hpp); killed: the code of a child that exited before
    // its output ended.
    std::optional<std::int32_t> exit_code;
    std::string killed;  // why the tree was killed, as the stop message says it; empty if not
    // The captured bytes, each decoded as UTF-8 with every ill-formed sequence as U+FFFD. The
    // bytes themselves reach the case only once, through RunContext::output_collected.
    std::string stdout_text;
    std::string stderr_text;
};

}  // namespace kit
