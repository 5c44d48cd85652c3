// What each platform's body of ChildProcess (child_process_linux.cpp, child_process_win32.cpp)
// supplies to the part both share (child_process.cpp).
#pragma once

#include <memory>

#include "kit/process/child_process.hpp"
#include "kit/process/process_tree.hpp"

namespace kit::child_body {

// Closes the write end of the child's standard input, if it is still open.
void close_input(ChildProcess::Handles& handles);

// The tree of a started child, shared with its killers.
std::shared_ptr<ProcessTree> tree(const ChildProcess::Handles& handles);

}  // namespace kit::child_body
