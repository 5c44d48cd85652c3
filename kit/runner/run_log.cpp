#include "kit/runner/run_log.hpp"

#include <filesystem>
#include <string_view>

#include "kit/core/hook_exe_path.hpp"
#include "kit/files/path_text.hpp"
#include "kit/files/tree_changes.hpp"
#include "kit/runner/exit_text.hpp"
#include "kit/runner/hook_exe_check.hpp"
#include "kit/runner/shell_command.hpp"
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
std::string not_started_reason(const RunRecord& run) {
    const std::filesystem::path& hook = hook_exe_path();
    const std::string problem = hook_exe_problem(hook);
    if (!problem.empty() && run.request.program == hook) {
        return "the hook executable " + problem;
    }
    return "the stop message above says why";
}

// The run as a command for the platform's shell that feeds the hook the same input, for a
// developer to run the hook again by hand against the home as it stands then.
std::string run_line(const RunRecord& run) {
    return run_command({path_to_utf8(run.request.program), run.request.args, run.request.extra_env},
                       run.input);
}

}  // namespace

std::size_t RunLog::started(const RunRecord& run, RunReplay replay, TreeState before) {
    entries_.push_back(
        {{run, {}, std::move(replay.command), std::move(replay.script)}, std::move(before)});
    return entries_.size() - 1;
}

void RunLog::ended(std::size_t index, const RunRecord& run, const TreeState& after) {
    // What the run was asked to do is kept from its start; of its outputs, only what the report
    // shows, never a copy of the whole (up to the output ceiling).
    Entry& entry = entries_.at(index);
    RunRecord& kept = entry.run.record;
    kept.started = run.started;
    kept.elapsed = run.elapsed;
    kept.end = run.end;
    kept.exit_code = run.exit_code;
    kept.killed = run.killed;
    kept.stdout_text = bounded(run.stdout_text, kOutputLimit);
    kept.stderr_text = bounded(run.stderr_text, kOutputLimit);
    if (entry.before) {
        entry.run.changed = describe_tree_changes(*entry.before, after);
        entry.before.reset();
    }
}

std::vector<CaseRun> RunLog::runs() const {
    std::vector<CaseRun> runs;
    runs.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        runs.push_back(entry.run);
    }
    return runs;
}

std::string runs_text(const std::vector<CaseRun>& runs, bool with_replays) {
    std::string out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const CaseRun& entry = runs[i];
        const RunRecord& run = entry.record;
        const auto show_changes_and_replay = [&] {
            if (!entry.changed.empty()) {
                out.append("  changed: ").append(entry.changed).append("\n");
            }
            if (!entry.replay.empty() && with_replays) {
                out.append("  replay: ").append(entry.replay).append("\n");
            }
        };
        out.append("run ").append(std::to_string(i + 1)).append(": ").append(run_line(run));
        switch (run.end) {
            case RunEnd::killed:
                out.append("\n  killed after ").append(seconds_text(run.elapsed)).append(": ");
                out.append(run.killed).append("\n");
                if (run.exit_code) {
                    out.append("  exit code: ").append(std::to_string(*run.exit_code));
                    out.append("\n");
                }
                show_changes_and_replay();
                show_output(out, "stdout", run.stdout_text);
                show_output(out, "stderr", run.stderr_text);
                break;
            case RunEnd::not_started:
                out.append("\n  not started: ").append(not_started_reason(run)).append("\n");
                show_changes_and_replay();
                break;
            case RunEnd::unfinished:
                out.append("\n  (did not finish)\n");
                show_changes_and_replay();
                break;
            case RunEnd::exited:
                out.append("\n  ").append(exit_text(run.exit_code.value_or(0)));
                out.append(" after ").append(milliseconds_text(run.elapsed)).append("\n");
                show_changes_and_replay();
                show_output(out, "stdout", run.stdout_text);
                show_output(out, "stderr", run.stderr_text);
                break;
        }
    }
    return out;
}

}  // namespace kit
