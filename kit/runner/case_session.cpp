#include "kit/runner/case_session.hpp"

#include "kit/files/tree_listing.hpp"

namespace kit {

CaseSession::CaseSession(CaseLimits limits) : limits_(limits) {}

CaseSession::~CaseSession() {
    resources_->settle(false);  // never settled: nothing asked to keep them
}

std::size_t CaseSession::run_started(std::string command_line) {
    return run_log_.started(std::move(command_line));
}

void CaseSession::run_finished(std::size_t run, std::int32_t exit_code,
                               std::string_view stdout_text, std::string_view stderr_text,
                               std::chrono::nanoseconds elapsed) {
    run_log_.finished(run, exit_code, stdout_text, stderr_text, elapsed);
    resources_->child_ended(run);
}

void CaseSession::run_killed(std::size_t run, std::string why,
                             std::optional<std::int32_t> exit_code, std::string_view stdout_text,
                             std::string_view stderr_text, std::chrono::nanoseconds elapsed) {
    run_log_.killed(run, std::move(why), exit_code, stdout_text, stderr_text, elapsed);
    resources_->child_ended(run);
}

void CaseSession::run_changed(std::size_t run, std::string changes) {
    run_log_.changed(run, std::move(changes));
}

void CaseSession::child_started(std::size_t run, RunStart start, std::function<void()> kill_tree) {
    run_log_.child_started(run);
    resources_->child_started(run, std::move(start), std::move(kill_tree));
}

void CaseSession::home_created(const std::filesystem::path& home) {
    resources_->home_created(home);
}

bool CaseSession::home_released(const std::filesystem::path& home) {
    return resources_->home_released(home, limits_.keep_sandbox != KeepSandbox::nothing);
}

void CaseSession::keep_run_state(std::size_t run, const std::function<std::string()>& keep) {
    resources_->unless_interrupted([&] { run_log_.replay_kept(run, keep()); });
}

std::vector<std::filesystem::path> CaseSession::settle(bool passed) {
    const bool keep = limits_.keep_sandbox == KeepSandbox::all ||
                      (limits_.keep_sandbox == KeepSandbox::failed && !passed);
    return resources_->settle(keep);
}

std::optional<std::string> CaseSession::interruption() const {
    return resources_->interruption();
}

std::string CaseSession::report() const {
    // After an interrupt the copies a replay would need are gone.
    std::string out = run_log_.text(!resources_->interrupted());
    for (const auto& home : resources_->homes()) {
        out.append(list_tree(home));
    }
    return out;
}

}  // namespace kit
