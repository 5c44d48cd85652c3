// The three commands. Each fails with a HookError (a UsageError for a bad command line); the
// caller turns that into the "vesk: ..." line and the exit status.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// The agent of the host's session is busy: clears its ".idle-ready" and prints every pending
// spool message as hook output, marking each delivered once it has been written.
void hook_check(const std::vector<std::string>& arguments);

// The host's session has stopped: raises the agent's ".idle-ready". Prints nothing and leaves
// the inbox and the spool alone, so messages wait for the next poll.
void hook_idle(const std::vector<std::string>& arguments);

// vesk deliver <agent id> <sender>: spools standard input as a message to that agent, then
// raises its ".has-messages".
void deliver(const std::vector<std::string>& arguments);

}  // namespace vesk
