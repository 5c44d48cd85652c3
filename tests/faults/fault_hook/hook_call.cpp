#include "tests/faults/fault_hook/hook_call.hpp"

#include <cstdlib>
#include <stdexcept>

#include "kit/files/path_text.hpp"

namespace fault_hook {
namespace fs = std::filesystem;
namespace {

fs::path variable_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set");
    }
    return kit::utf8_to_path(value);
}

}  // namespace

const std::string& HookCall::command() const {
    static const std::string none;
    return args.empty() ? none : args.front();
}

fs::path HookCall::home() const {
    return variable_path("HOME");
}

fs::path HookCall::agents() const {
    return variable_path("KVT_HOME") / "veskery";
}

fs::path HookCall::perch() const {
    if (command() == "deliver") {
        if (args.size() < 2) {
            throw std::runtime_error("deliver without an agent id");
        }
        return agents() / kit::utf8_to_path(args[1]);
    }
    fs::path found;
    for (const auto& entry : fs::directory_iterator(agents())) {
        if (!entry.is_directory()) {
            continue;
        }
        if (!found.empty()) {
            throw std::runtime_error("more than one perch in " + kit::path_to_utf8(agents()));
        }
        found = entry.path();
    }
    if (found.empty()) {
        throw std::runtime_error("no perch in " + kit::path_to_utf8(agents()));
    }
    return found;
}

}  // namespace fault_hook
