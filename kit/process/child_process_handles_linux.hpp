// What a started child is on Linux: its pid, its pipe ends and the pidfd that tells of its exit.
// The Linux body (child_process_linux.cpp) fills it in; the part both platforms share
// (child_process.cpp) reads `input` and `tree` alike on each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "kit/platform/unique_fd.hpp"
#include "kit/process/child_process.hpp"
#include "kit/process/process_tree.hpp"

namespace kit {

struct ChildProcess::Handles {
    pid_t pid = -1;
    UniqueFd input;
    UniqueFd output;
    UniqueFd error;
    // A pidfd: readable once the child has exited; empty if the kernel has none.
    UniqueFd exit_watch;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<ProcessTree> tree;
};

}  // namespace kit
