// What the current case has done so far, for the report of a failed case.
//
// The runner glue owns one journal per case and installs it for the case's thread; the kit's
// fixtures and runs add to it. A stop attaches the journal's report to the stop message, so a
// hook developer sees the runs and the sandbox tree as they were when the case stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct RunRecord {
    std::string command_line;
    std::optional<std::int32_t> exit_code;  // empty while the run has not been collected
    std::string stdout_text;                // both bounded to their first 4 KiB
    std::string stderr_text;
    std::chrono::nanoseconds elapsed{};  // from start to reap
};

class CaseJournal {
  public:
    // Installs this journal as the calling thread's current one until it is destroyed.
    CaseJournal();
    ~CaseJournal();
    CaseJournal(const CaseJournal&) = delete;
    CaseJournal& operator=(const CaseJournal&) = delete;

    // The journal of the case running on this thread, or null outside a case.
    static CaseJournal* current();

    void home_created(const std::filesystem::path& home);
    void home_released(const std::filesystem::path& home);
    // Returns the index of the run, for finished().
    std::size_t run_started(std::string command_line);
    void run_finished(std::size_t index, std::int32_t exit_code, std::string_view stdout_text,
                      std::string_view stderr_text, std::chrono::nanoseconds elapsed);

    const std::vector<RunRecord>& runs() const { return runs_; }

    // The runs so far and a listing of every sandbox home still held, as text.
    std::string report() const;

  private:
    std::vector<std::filesystem::path> homes_;
    std::vector<RunRecord> runs_;
    CaseJournal* previous_;
};

}  // namespace kit
