#include "kit/runner/run_log.hpp"

#include <filesystem>
#include <string_view>

#include "kit/core/hook_exe_path.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/hook_exe_check.hpp"
#include "kit/text/amount_text.hpp"
#include "kit/text/hook_text_escape.hpp"
#include "kit/text/utf8.hpp"

namespace kit {
namespace {

constexpr std::size_t kOutputLimit = 4096;

// The first `limit` bytes of a run's output, cut without splitting a UTF-8 sequence, as the
// report shows them: escaped but for line breaks and tabs.
std::string bounded(std::string_view text, std::size_t limit) {
    const std::size_t cut = utf8_cut(text, limit);
    std::string result = escape_hook_text(text.substr(0, cut), HookTextForm::lines);
    if (cut == text.size()) {
        return result;
    }
    result.append("\n    ... (").append(std::to_string(text.size() - cut)).append(" more bytes)");
    return result;
}

// "12 ms": how long a run that ended by itself took.
std::string milliseconds_text(std::chrono::nanoseconds elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
           " ms";
}

// Every line of `text` indented, so that none of a hook's lines starts a line of the report.
void indent_into(std::string& out, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        out.append("    ").append(text.substr(start, end - start)).append("\n");
        start = end + 1;
    }
}

void show_output(std::string& out, std::string_view name, std::string_view text) {
    out.append("  ").append(name);
    if (text.empty()) {
        out.append(": (empty)\n");
    } else {
        out.append(":\n");
        indent_into(out, text);
    }
}

// Why a run's process could not be started: what the disk shows of the hook executable, when the
// run is one of it, else where the reason stands.
std::string not_started_reason(std::string_view command_line) {
    const std::filesystem::path& hook = hook_exe_path();
    const std::string problem = hook_exe_problem(hook);
    if (!problem.empty() && contains(command_line, path_to_utf8(hook))) {
        return "the hook executable " + problem;
    }
    return "the stop message above says why";
}

}  // namespace

std::size_t RunLog::started(std::string command_line) {
    runs_.push_back(
        RunRecord{std::move(command_line), std::nullopt, {}, {}, {}, {}, {}, false, {}});
    return runs_.size() - 1;
}

void RunLog::child_started(std::size_t index) {
    runs_.at(index).child_started = true;
}

void RunLog::finished(std::size_t index, std::int32_t exit_code, std::string_view stdout_text,
                      std::string_view stderr_text, std::chrono::nanoseconds elapsed) {
    RunRecord& run = runs_.at(index);
    run.exit_code = exit_code;
    run.stdout_text = bounded(stdout_text, kOutputLimit);
    run.stderr_text = bounded(stderr_text, kOutputLimit);
    run.elapsed = elapsed;
}

void RunLog::killed(std::size_t index, std::string why, std::optional<std::int32_t> exit_code,
                    std::string_view stdout_text, std::string_view stderr_text,
                    std::chrono::nanoseconds elapsed) {
    finished(index, 0, stdout_text, stderr_text, elapsed);
    RunRecord& run = runs_[index];
    run.exit_code = exit_code;
    run.killed = std::move(why);
}

void RunLog::changed(std::size_t index, std::string changes) {
    runs_.at(index).changed = std::move(changes);
}

void RunLog::replay_kept(std::size_t index, std::string command) {
    runs_.at(index).replay = std::move(command);
}

std::string RunLog::text(bool with_replays) const {
    std::string out;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const RunRecord& run = runs_[i];
        const auto show_changes_and_replay = [&] {
            if (!run.changed.empty()) {
                out.append("  changed: ").append(run.changed).append("\n");
            }
            if (!run.replay.empty() && with_replays) {
                out.append("  replay: ").append(run.replay).append("\n");
            }
        };
        out.append("run ").append(std::to_string(i + 1)).append(": ").append(run.command_line);
        if (!run.killed.empty()) {
            out.append("\n  killed after ").append(seconds_text(run.elapsed)).append(": ");
            out.append(run.killed).append("\n");
            if (run.exit_code) {
                out.append("  exit code: ").append(std::to_string(*run.exit_code)).append("\n");
            }
            show_changes_and_replay();
            show_output(out, "stdout", run.stdout_text);
            show_output(out, "stderr", run.stderr_text);
            continue;
        }
        if (!run.child_started) {
            out.append("\n  not started: ")
                .append(not_started_reason(run.command_line))
                .append("\n");
            show_changes_and_replay();
            continue;
        }
        if (!run.exit_code) {
            out.append("\n  (did not finish)\n");
            show_changes_and_replay();
            continue;
        }
        out.append("\n  exit ").append(std::to_string(*run.exit_code));
        out.append(" after ").append(milliseconds_text(run.elapsed)).append("\n");
        show_changes_and_replay();
        show_output(out, "stdout", run.stdout_text);
        show_output(out, "stderr", run.stderr_text);
    }
    return out;
}

}  // namespace kit
