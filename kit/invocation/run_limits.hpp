// How long one run of the hook executable may take, and how much of its output it may leave to
// hold, before its process tree is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "kit/sandbox/keep_sandbox.hpp"

namespace kit {

// The runner's default for --hook_timeout.
inline constexpr std::chrono::seconds kDefaultHookTimeout{60};

// What one run captures of each output stream at most. Past it the run is killed: a hook that
// writes without end would otherwise take the check program's memory, and with it the report.
inline constexpr std::size_t kOutputCeiling = std::size_t{1} << 30;

struct RunLimits {
    // From the start of the child until it has exited and both output pipes are at end of file,
    // whatever holds them: the child or a process it started. Empty: no limit, the run waits for
    // as long as that takes.
    std::optional<std::chrono::milliseconds> deadline = kDefaultHookTimeout;
    // Bytes of each output stream; the self-tests lower it to show the kill without gigabytes.
    std::size_t output_ceiling = kOutputCeiling;
    // Which homes outlive their case, and so whether runs copy the state they start from.
    KeepSandbox keep_sandbox = KeepSandbox::nothing;
};

}  // namespace kit
