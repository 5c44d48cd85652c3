// What a started child is on Windows: its process handle and its pipe ends. The Windows body
// (child_process_win32.cpp) fills it in; the part both platforms share (child_process.cpp)
// reads `input` and `tree` alike on each.
#pragma once

#include <chrono>
#include <memory>

#include "kit/platform/win32_handle.hpp"
#include "kit/process/child_process.hpp"
#include "kit/process/process_tree.hpp"

namespace kit {

struct ChildProcess::Handles {
    Win32Handle process;
    Win32Handle input;   // write end of the child's standard input
    Win32Handle output;  // overlapped read end of its standard output
    Win32Handle error;   // overlapped read end of its standard error
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<ProcessTree> tree;
};

}  // namespace kit
