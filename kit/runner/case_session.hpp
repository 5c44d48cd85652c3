// One case's context while it runs on its thread: the limits of its runs, its run log, and the
// resources an interrupt must reach, installed as the thread's case context (see this_case()).
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "kit/core/case_context.hpp"
#include "kit/runner/case_resources.hpp"
#include "kit/runner/run_log.hpp"

namespace kit {

class CaseSession final : public CaseContext {
  public:
    // Installs this session as the calling thread's case context until it is destroyed.
    explicit CaseSession(CaseLimits limits = {});
    // Removes the homes taken over that settle() never saw.
    ~CaseSession();

    const CaseLimits& limits() const override { return limits_; }

    std::size_t run_started(std::string command_line) override;
    void run_finished(std::size_t run, std::int32_t exit_code, std::string_view stdout_text,
                      std::string_view stderr_text, std::chrono::nanoseconds elapsed) override;
    void run_killed(std::size_t run, std::string why, std::optional<std::int32_t> exit_code,
                    std::string_view stdout_text, std::string_view stderr_text,
                    std::chrono::nanoseconds elapsed) override;
    void run_changed(std::size_t run, std::string changes) override;

    void child_started(std::size_t run, RunStart start, std::function<void()> kill_tree) override;
    void home_created(const std::filesystem::path& home) override;
    bool home_released(const std::filesystem::path& home) override;
    void keep_run_state(std::size_t run, const std::function<std::string()>& keep) override;

    std::optional<std::string> interruption() const override;
    std::string report() const override;

    // After the case: keeps the homes taken over if the case's outcome asks for it, else removes
    // them with the copies of their runs. Returns the homes kept.
    std::vector<std::filesystem::path> settle(bool passed);

    const RunLog& run_log() const { return run_log_; }
    // Shared with the cases in flight, which may still act on it after the session has ended.
    const std::shared_ptr<CaseResources>& resources() const { return resources_; }

  private:
    CaseLimits limits_;
    RunLog run_log_;
    std::shared_ptr<CaseResources> resources_ = std::make_shared<CaseResources>();
    CaseContextScope installed_{*this};  // last: the session is whole before it is installed
};

}  // namespace kit
