// One case while it runs on its thread: installed as what the case gives its stops (CaseContext),
// its runs (RunContext) and its homes (CaseHomes), for as long as it lives.
//
// The session alone decides what a run keeps: before a run starts it makes the copy of the home
// that --keep_sandbox asks for and lists the home; beside that copy it keeps the run's outputs
// as they were written; when the run ends it lists the home again and logs the run. The case's
// record takes its runs from that log.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/case_context.hpp"
#include "kit/invocation/run_context.hpp"
#include "kit/runner/case_limits.hpp"
#include "kit/runner/case_resources.hpp"
#include "kit/runner/run_log.hpp"

namespace kit {

class CaseSession final : public CaseContext, public RunContext {
  public:
    explicit CaseSession(CaseLimits limits = {});
    // Removes the homes held that settle() did not keep.
    ~CaseSession();

    const RunLimits& limits() const override { return limits_; }
    std::size_t run_starting(const RunRecord& run) override;
    void child_started(std::size_t index, std::chrono::steady_clock::time_point started,
                       std::function<void()> kill_tree) override;
    void output_collected(std::size_t index, std::string_view out, std::string_view err) override;
    void run_ended(std::size_t index, const RunRecord& run) override;

    std::optional<std::string> interruption() const override;
    // Lists every home still held, as the record shows them at the stop.
    void stopping() override;

    // After the case: keeps the homes held if the case's outcome asks for it, else removes
    // them with the copies of their runs. Returns the homes kept.
    std::vector<std::filesystem::path> settle(bool passed);

    const RunLog& run_log() const { return run_log_; }
    // What stopping() listed, once; empty before.
    std::vector<std::string> take_homes_at_stop() { return std::move(homes_at_stop_); }
    // Whether an interruption has come, which removes the copies the runs' replays need.
    bool interrupted() const { return resources_->interrupted(); }
    // Shared with the cases in flight, which may still act on it after the session has ended.
    const std::shared_ptr<CaseResources>& resources() const { return resources_; }

  private:
    RunLimits limits_;
    KeepSandbox keep_;
    RunLog run_log_;
    std::vector<std::string> homes_at_stop_;
    std::shared_ptr<CaseResources> resources_;
    // Last: the session is whole before it is installed.
    CaseSlotScope<CaseContext> stops_{*this};
    CaseSlotScope<RunContext> runs_{*this};
    CaseSlotScope<CaseHomes> homes_{resources_->homes()};
};

}  // namespace kit
