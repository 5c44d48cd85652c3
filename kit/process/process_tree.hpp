// What the owner of a child and the killers of its tree share, on both platforms. A kill ends the
// tree, under the lock, until the owner has marked the child collected; from then on it does
// nothing, so it can never reach a process that took over a reused id.
#pragma once

#include <mutex>

namespace kit {

class ProcessTree {
  public:
    ProcessTree() = default;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    virtual ~ProcessTree() = default;

    // Any thread, any time, any number of times.
    void kill();

    // The owner's step before it reaps the child.
    void mark_collected();

  private:
    // Ends every process of the tree; called under the lock, only before the child is collected.
    virtual void end_every_process() = 0;

    std::mutex mutex_;
    bool collected_ = false;
};

}  // namespace kit
