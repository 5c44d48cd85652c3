// One call of the fault hook: what the check program passed in and what goes back to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fault_hook {

struct HookCall {
    std::vector<std::string> args;  // as given: the subcommand first
    std::string input;              // all of standard input
    std::string out;                // what goes to standard output
    std::string err;                // what goes to standard error
    int exit_code = 0;

    const std::string& command() const;

    // The folders of the sandbox the check program made for this run; each throws when the
    // sandbox does not look as the cases leave it, so a broken fault never passes quietly.
    std::filesystem::path home() const;
    std::filesystem::path agents() const;  // <KVT_HOME>/veskery
    // deliver names its agent; the hook runs find the one agent that every case places.
    std::filesystem::path perch() const;
};

}  // namespace fault_hook
