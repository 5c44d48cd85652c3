// What an interrupt on another thread must reach in one case: the kill switches of its runs in
// flight and the sandbox homes it still holds.
//
// Every call is safe from any thread. An interrupt copies what it must act on under the lock and
// kills and removes outside it, so a slow removal never holds up the case or another interrupt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

class CaseResources {
  public:
    CaseResources() = default;
    CaseResources(const CaseResources&) = delete;
    CaseResources& operator=(const CaseResources&) = delete;

    // After an interrupt, a home that the case makes is removed at once.
    void home_created(const std::filesystem::path& home);
    void home_released(const std::filesystem::path& home);

    // `kill_tree` ends the process tree of run `run`; after an interrupt it is called at once.
    void child_started(std::size_t run, std::function<void()> kill_tree);
    // The run has ended; its tree is no longer killed by an interrupt.
    void child_ended(std::size_t run);

    // Kills the tree of every run in flight and removes every home still held. `cause` names
    // the interruption, such as "SIGINT".
    void interrupt(std::string_view cause);

    // After interrupt(), the stop message of the case: "interrupted by SIGINT", and "; the
    // hook's processes were killed" when the interruption killed a run. Empty before.
    std::optional<std::string> interruption() const;

    // The homes held now.
    std::vector<std::filesystem::path> homes() const;

  private:
    mutable std::mutex mutex_;
    bool interrupted_ = false;
    std::string cause_;
    bool killed_runs_ = false;
    std::vector<std::filesystem::path> homes_;
    std::vector<std::pair<std::size_t, std::function<void()>>> trees_;
};

}  // namespace kit
