#include "kit/runner/case_session.hpp"

#include "kit/files/tree_listing.hpp"
#include "kit/runner/run_replay.hpp"

namespace kit {

CaseSession::CaseSession(CaseLimits limits)
    : limits_(limits),
      keep_(limits.keep_sandbox),
      resources_(std::make_shared<CaseResources>(keep_ != KeepSandbox::nothing)) {}

CaseSession::~CaseSession() {
    // Whatever settle() did not see goes, also a home let go of later.
    resources_->homes().stop_holding();
    resources_->homes().settle(false);
}

std::size_t CaseSession::run_starting(const RunRecord& run) {
    RunReplay replay;
    if (keep_ != KeepSandbox::nothing) {
        // Not after an interrupt: the copy would only be removed again.
        resources_->homes().write_beside(
            [&] { replay = keep_run_for_replay(run, run_log_.size() + 1); });
    }
    return run_log_.started(run, std::move(replay), take_tree_state(run.home));
}

void CaseSession::child_started(std::size_t index, std::chrono::steady_clock::time_point started,
                                std::function<void()> kill_tree) {
    const std::vector<std::string>& args = run_log_.run(index).request.args;
    resources_->child_started(index,
                              {args.empty() ? "run" : args.front(), started, limits_.deadline},
                              std::move(kill_tree));
}

void CaseSession::output_collected(std::size_t index, std::string_view out, std::string_view err) {
    if (keep_ != KeepSandbox::nothing) {
        // Beside the copy of the run's start, under the number run_starting gave it.
        resources_->homes().write_beside(
            [&] { keep_run_output(run_log_.run(index), index + 1, out, err); });
    }
}

void CaseSession::run_ended(std::size_t index, const RunRecord& run) {
    resources_->child_ended(index);
    run_log_.ended(index, run, take_tree_state(run.home));
}

std::vector<std::filesystem::path> CaseSession::settle(bool passed) {
    const bool keep = keep_ == KeepSandbox::all || (keep_ == KeepSandbox::failed && !passed);
    return resources_->homes().settle(keep);
}

std::optional<std::string> CaseSession::interruption() const {
    return resources_->interruption();
}

void CaseSession::stopping() {
    homes_at_stop_.clear();
    for (const auto& home : resources_->homes().in_use()) {
        homes_at_stop_.push_back(list_tree(home));
    }
}

}  // namespace kit
