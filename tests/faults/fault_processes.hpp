// The processes a fault of the fault hook started, as listed in the file HOOK_FAULT_PIDS names:
// whether they are alive, and a guard that kills whatever is left when a test ends, also when an
// assertion fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/process/child_process.hpp"

namespace faults_test {

// True while `pid` is a running fault hook process. On Linux a zombie counts as dead: it runs no
// code and holds no pipe. A process of another program that took the id over counts as dead too.
bool fault_process_alive(long pid);

// Kills `pid` if it is still a running fault hook process.
void kill_fault_process(long pid);

// A pid file of one test, in a scratch folder of its own, and every process listed in it killed
// when the guard goes.
class FaultProcesses {
  public:
    FaultProcesses();
    ~FaultProcesses();
    FaultProcesses(const FaultProcesses&) = delete;
    FaultProcesses& operator=(const FaultProcesses&) = delete;

    // HOOK_FAULT_PIDS for the fault hook.
    kit::EnvVar variable() const;

    // A folder of this test's own, removed with the guard.
    const std::filesystem::path& folder() const { return folder_; }

    // The ids listed so far.
    std::vector<long> pids() const;

    // The listed processes still alive after waiting up to `grace` for them to end (a kill takes
    // effect a moment after it is sent).
    std::vector<long> alive_after(std::chrono::milliseconds grace) const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace faults_test
