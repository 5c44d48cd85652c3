// What the runner sets for every case: the limits of its runs, and which of its homes outlive it.
#pragma once

#include "kit/process/run_limits.hpp"
#include "kit/runner/keep_sandbox.hpp"

namespace kit {

struct CaseLimits : RunLimits {
    // NOLINTNEXTLINE: implicit on purpose, so that limits of the runs alone make a case's limits
    CaseLimits(RunLimits runs = {}, KeepSandbox keep = KeepSandbox::nothing)
        : RunLimits(runs), keep_sandbox(keep) {}

    // Which homes outlive their case, and so whether runs copy the state they start from.
    KeepSandbox keep_sandbox;
    // Whether an exception other than a stop ends its case as a failed set-up step; if not
    // (--gtest_catch_exceptions=0) nothing catches it, and a debugger stops where it was thrown.
    bool catch_exceptions = true;
};

}  // namespace kit
