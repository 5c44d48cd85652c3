// The one owner of a case's sandbox homes and of the folder beside each that holds the copies of
// its runs (<home>.runs, home_snapshot.hpp). A home is made by create_sandbox_home and removed
// here, with that folder: when its SandboxHome lets go of it, or, while the case holds its homes
// for --keep_sandbox, when the runner settles the case.
//
// Every call is safe from any thread, as an interrupt reaches the homes from another. Removals
// and writes beside a home never run at the same time: on Windows two removals of one tree fail
// each other, and a write beside a home that is being removed would be left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/core/case_slot.hpp"

namespace kit {

class CaseHomes : public std::enable_shared_from_this<CaseHomes> {
  public:
    // With `hold`, a home let go of stays until settle().
    explicit CaseHomes(bool hold = false) : holding_(hold), copies_beside_(hold) {}
    CaseHomes(const CaseHomes&) = delete;
    CaseHomes& operator=(const CaseHomes&) = delete;

    // A home just made; it is in use until release().
    void adopt(const std::filesystem::path& home);
    // Its SandboxHome lets go of `home`: held while the homes are held, else removed now.
    void release(const std::filesystem::path& home);
    // Runs `write`, which writes beside a home in use, unless the homes are no longer held or
    // kept (an interrupt); false when it did not run.
    bool write_beside(const std::function<void()>& write);

    // From now on no home is held and nothing is written beside one: an interrupted case keeps
    // nothing. A write beside a home under way goes on unless it asks holding(); the home's
    // removal takes it along.
    void stop_holding();
    // Whether the homes are still held, for a long write beside one to stop once they are not.
    bool holding() const;
    // After the case: hands over the homes held when `keep` says so and they are still held,
    // else removes them.
    std::vector<std::filesystem::path> settle(bool keep);
    // For a program that must end now: removes every home, in use or held.
    void remove_all();

    // The homes in use now, oldest first.
    std::vector<std::filesystem::path> in_use() const;

  private:
    // Removes a home, and the copies of its runs if there can be any; silent, as a home that
    // cannot go is listed nowhere else.
    void remove_home(const std::filesystem::path& home) const;

    // Held by every removal and every write beside a home, always taken before mutex_.
    std::mutex acting_;
    mutable std::mutex mutex_;
    bool holding_;
    // Copies are written beside a home only while the homes are held: an owner that never held
    // any has no runs folder to remove.
    const bool copies_beside_;
    std::vector<std::filesystem::path> in_use_;
    std::vector<std::filesystem::path> held_;  // until settle()
};

// The owner of the homes of the case running on this thread, or null outside a case: a home
// then has an owner of its own, which removes it as its SandboxHome lets go.
inline CaseHomes* this_case_homes() {
    return case_slot<CaseHomes>();
}

}  // namespace kit
