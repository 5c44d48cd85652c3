// The part of ChildProcess that is the same on every platform; each platform's body supplies the
// rest (see child_process_body.hpp).
#include "kit/process/child_process.hpp"

#include <chrono>
#include <optional>

#include "kit/process/child_process_body.hpp"

namespace kit {

void ChildProcess::close_input() {
    if (handles_) {
        child_body::close_input(*handles_);
    }
}

std::function<void()> ChildProcess::tree_killer() const {
    if (!handles_) {
        return {};
    }
    return [tree = child_body::tree(*handles_)] { tree->kill(); };
}

std::error_code ChildProcess::collect(ChildOutput& output) {
    return collect(output, RunLimits{.deadline = std::nullopt});
}

}  // namespace kit
