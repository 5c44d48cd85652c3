// The fault hook's recording mode: with HOOK_RECORD naming a file, each call appends to it what
// it was given (arguments, the run's own variables, standard input) and the home it started
// from, so a test can compare two calls that should have been given the same.
#pragma once

#include "tests/faults/fault_hook/hook_call.hpp"

namespace fault_hook {

// Appends the record of `call` to the file that HOOK_RECORD names; nothing when it is unset.
void record_call(const HookCall& call);

}  // namespace fault_hook
