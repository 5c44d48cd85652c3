#include "kit/process/process_tree.hpp"

namespace kit {

void ProcessTree::kill() {
    const std::lock_guard lock(mutex_);
    if (collected_) {
        return;
    }
    end_every_process();
}

void ProcessTree::mark_collected() {
    const std::lock_guard lock(mutex_);
    collected_ = true;
}

}  // namespace kit
