#include "kit/runner/case_session.hpp"

#include "kit/files/tree_listing.hpp"

namespace kit {

CaseSession::CaseSession(RunLimits limits) : limits_(limits) {}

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

void CaseSession::child_started(std::size_t run, std::function<void()> kill_tree) {
    resources_->child_started(run, std::move(kill_tree));
}

void CaseSession::home_created(const std::filesystem::path& home) {
    resources_->home_created(home);
}

void CaseSession::home_released(const std::filesystem::path& home) {
    resources_->home_released(home);
}

std::optional<std::string> CaseSession::interruption() const {
    return resources_->interruption();
}

std::string CaseSession::report() const {
    std::string out = run_log_.text();
    for (const auto& home : resources_->homes()) {
        out.append(list_tree(home));
    }
    return out;
}

}  // namespace kit
