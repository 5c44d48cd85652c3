// How long one run of the hook executable may take before its process tree is killed.
#pragma once

#include <chrono>
#include <optional>

#include "kit/sandbox/keep_sandbox.hpp"

namespace kit {

// The runner's default for --hook_timeout.
inline constexpr std::chrono::seconds kDefaultHookTimeout{60};

struct RunLimits {
    // From the start of the child until it has exited and both output pipes are at end of file.
    // Empty: no limit, the run waits for as long as the child takes.
    std::optional<std::chrono::milliseconds> deadline = kDefaultHookTimeout;
    // After the child has exited, how long a process it started may keep its output pipes open.
    std::chrono::milliseconds linger = std::chrono::seconds(2);
    // Which homes outlive their case, and so whether runs copy the state they start from.
    KeepSandbox keep_sandbox = KeepSandbox::nothing;
};

}  // namespace kit
