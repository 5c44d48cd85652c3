// The one error type of the hook: its text becomes the "vesk: ..." line on standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

class HookError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command line that names no valid command or arguments.
class UsageError : public HookError {
  public:
    using HookError::HookError;
};

// Standard output that the reader does not take in time. A thread is still blocked writing it,
// so the process must end without flushing standard output: the caller ends it at once.
class OutputStalled : public HookError {
  public:
    using HookError::HookError;
};

// Ends the command with `message`; the caller decides the exit status.
[[noreturn]] inline void fail(const std::string& message) {
    throw HookError(message);
}

}  // namespace vesk
