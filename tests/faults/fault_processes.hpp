// The processes a fault of the fault hook started, as listed in the file HOOK_FAULT_PIDS names:
// whether they are alive, and a guard that kills whatever is left when a test ends, also when an
// assertion fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kit/process/child_process.hpp"

namespace faults_test {

// One process a fault hook listed: its id and its start time (tests/faults/process_start.hpp).
struct FaultProcess {
    long pid = 0;
    std::uint64_t start = 0;

    friend bool operator==(const FaultProcess&, const FaultProcess&) = default;
    friend std::ostream& operator<<(std::ostream& out, const FaultProcess& process) {
        return out << "process " << process.pid << " (started at " << process.start << ")";
    }
};

// True while `process` runs. On Linux a zombie counts as dead: it runs no code and holds no pipe.
// A later process that was given the same id counts as dead too, whatever it runs: several tests
// at once start fault hooks, and one test must not take another's for its own.
bool fault_process_alive(const FaultProcess& process);

// Kills `process` if it is still running, and never a later process with its id.
void kill_fault_process(const FaultProcess& process);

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

    // The processes listed so far.
    std::vector<FaultProcess> listed() const;

    // The listed processes still alive after waiting up to `grace` for them to end (a kill takes
    // effect a moment after it is sent).
    std::vector<FaultProcess> alive_after(std::chrono::milliseconds grace) const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace faults_test
