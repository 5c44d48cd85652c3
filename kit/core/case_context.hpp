// What a fixture or a run needs from the case it serves: the limits of its runs, where to record
// a run, and how an interrupt on another thread reaches what the case holds (the process trees
// of its runs, its sandbox homes).
//
// The runner makes one context per case and installs it for the case's thread; this_case() is
// the one place where the kit's fixtures and runs find it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/core/case_limits.hpp"

namespace kit {

// A run of the hook executable as it starts, for what a slow run's notice says of it.
struct RunStart {
    std::string subcommand;                          // "hook-idle"
    std::chrono::steady_clock::time_point started;   // when its child started
    std::optional<std::chrono::milliseconds> limit;  // its deadline; empty: none
};

class CaseContext {
  public:
    CaseContext(const CaseContext&) = delete;
    CaseContext& operator=(const CaseContext&) = delete;

    // The limits every run of this case gets, and which of its homes outlive it.
    virtual const CaseLimits& limits() const = 0;

    // The run log, touched by the case's own thread only. run_started returns the index of the
    // run, for the calls that follow.
    virtual std::size_t run_started(std::string command_line) = 0;
    virtual void run_finished(std::size_t run, std::int32_t exit_code, std::string_view stdout_text,
                              std::string_view stderr_text, std::chrono::nanoseconds elapsed) = 0;
    // The run did not finish by itself; its tree was killed for the reason `why`.
    virtual void run_killed(std::size_t run, std::string why, std::optional<std::int32_t> exit_code,
                            std::string_view stdout_text, std::string_view stderr_text,
                            std::chrono::nanoseconds elapsed) = 0;
    // What run `run` did to its home, from listings taken just before and just after it, as the
    // report's "changed:" line says it after the colon.
    virtual void run_changed(std::size_t run, std::string changes) = 0;

    // What an interrupt reaches. The run's child is running since `start`; `kill_tree` ends it
    // and every process it started, from any thread, also after the child has ended. Kept until
    // the run is finished or killed.
    virtual void child_started(std::size_t run, RunStart start,
                               std::function<void()> kill_tree) = 0;
    virtual void home_created(const std::filesystem::path& home) = 0;
    // True when the case takes the home over instead of letting its owner remove it: it keeps
    // homes (--keep_sandbox) until it knows whether the case failed.
    virtual bool home_released(const std::filesystem::path& home) = 0;

    // Whether runs keep a copy of the state they start from (any --keep_sandbox).
    bool keeps_runs() const { return limits().keep_sandbox != KeepSandbox::nothing; }
    // Runs `keep` for run `run` unless the case was interrupted, and records the replay command
    // it returns. An interrupt waits for it, so that what it writes is removed as well.
    virtual void keep_run_state(std::size_t run, const std::function<std::string()>& keep) = 0;

    // How an interrupt reaches the case's own thread: after one, the stop message that the case
    // ends with instead of its own ("interrupted by SIGINT; ..."); empty before.
    virtual std::optional<std::string> interruption() const = 0;

    // The runs so far and a listing of every sandbox home still held, as text: what a stop
    // attaches to its message.
    virtual std::string report() const = 0;

  protected:
    CaseContext() = default;
    ~CaseContext() = default;
};

// The context of the case running on this thread, or null outside a case (a fixture that a
// self-test or a benchmark uses on its own).
CaseContext* this_case();

// Makes `context` this thread's case context for as long as it lives.
class CaseContextScope {
  public:
    explicit CaseContextScope(CaseContext& context);
    ~CaseContextScope();
    CaseContextScope(const CaseContextScope&) = delete;
    CaseContextScope& operator=(const CaseContextScope&) = delete;

  private:
    CaseContext* previous_;
};

}  // namespace kit
