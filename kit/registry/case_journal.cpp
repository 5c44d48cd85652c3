#include "kit/registry/case_journal.hpp"

#include <algorithm>
#include <string_view>

#include "kit/files/directories.hpp"
#include "kit/files/tree_listing.hpp"
#include "kit/sandbox/home_snapshot.hpp"
#include "kit/text/amount_text.hpp"

namespace kit {
namespace {

// A per-thread pointer, not shared state: each case runs on one thread and installs its own.
thread_local CaseJournal* current_journal = nullptr;

constexpr std::size_t kOutputLimit = 4096;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string bounded(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string result(text.substr(0, cut));
    result.append("\n    ... (").append(std::to_string(text.size() - cut)).append(" more bytes)");
    return result;
}

// Removes a home and the copies of its runs; silent, as the home's own release.
void remove_home(const std::filesystem::path& home) {
    remove_tree(home);
    remove_tree(runs_folder_of(home));
}

// "12 ms": how long a run that ended by itself took.
std::string milliseconds_text(std::chrono::nanoseconds elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
           " ms";
}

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

}  // namespace

CaseJournal::CaseJournal(RunLimits limits) : limits_(limits), previous_(current_journal) {
    current_journal = this;
}

CaseJournal::~CaseJournal() {
    for (const auto& home : released_homes_) {
        remove_home(home);  // never settled: nothing asked to keep it
    }
    current_journal = previous_;
}

CaseJournal* CaseJournal::current() {
    return current_journal;
}

void CaseJournal::home_created(const std::filesystem::path& home) {
    const std::lock_guard lock(mutex_);
    if (interrupted_) {
        remove_tree(home);  // silent, as the home's own release
    }
    homes_.push_back(home);
}

bool CaseJournal::home_released(const std::filesystem::path& home) {
    const std::lock_guard lock(mutex_);
    std::erase(homes_, home);
    if (limits_.keep_sandbox == KeepSandbox::nothing || interrupted_) {
        return false;
    }
    released_homes_.push_back(home);
    return true;
}

std::vector<std::filesystem::path> CaseJournal::settle(bool passed) {
    const std::lock_guard lock(mutex_);
    const bool keep = !interrupted_ && (limits_.keep_sandbox == KeepSandbox::all ||
                                        (limits_.keep_sandbox == KeepSandbox::failed && !passed));
    std::vector<std::filesystem::path> kept;
    for (auto& home : released_homes_) {
        if (keep) {
            kept.push_back(std::move(home));
        } else {
            remove_home(home);
        }
    }
    released_homes_.clear();
    return kept;
}

void CaseJournal::keep_run_state(std::size_t index, const std::function<std::string()>& keep) {
    const std::lock_guard lock(mutex_);
    if (!interrupted_) {
        runs_.at(index).replay = keep();
    }
}

std::size_t CaseJournal::run_started(std::string command_line) {
    runs_.push_back(RunRecord{std::move(command_line), std::nullopt, {}, {}, {}, {}, {}});
    return runs_.size() - 1;
}

void CaseJournal::child_started(std::size_t index, std::function<void()> kill_tree) {
    const std::lock_guard lock(mutex_);
    if (interrupted_) {
        kill_tree();
        killed_runs_ = true;
    }
    trees_.emplace_back(index, std::move(kill_tree));
}

void CaseJournal::run_finished(std::size_t index, std::int32_t exit_code,
                               std::string_view stdout_text, std::string_view stderr_text,
                               std::chrono::nanoseconds elapsed) {
    runs_.at(index).exit_code = exit_code;
    runs_.at(index).stdout_text = bounded(stdout_text, kOutputLimit);
    runs_.at(index).stderr_text = bounded(stderr_text, kOutputLimit);
    runs_.at(index).elapsed = elapsed;
    const std::lock_guard lock(mutex_);
    std::erase_if(trees_, [index](const auto& tree) { return tree.first == index; });
}

void CaseJournal::run_killed(std::size_t index, std::string why,
                             std::optional<std::int32_t> exit_code, std::string_view stdout_text,
                             std::string_view stderr_text, std::chrono::nanoseconds elapsed) {
    RunRecord& run = runs_.at(index);
    run.exit_code = exit_code;
    run.stdout_text = bounded(stdout_text, kOutputLimit);
    run.stderr_text = bounded(stderr_text, kOutputLimit);
    run.elapsed = elapsed;
    run.killed = std::move(why);
    const std::lock_guard lock(mutex_);
    std::erase_if(trees_, [index](const auto& tree) { return tree.first == index; });
}

void CaseJournal::interrupt(std::string_view cause) {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    cause_ = cause;
    for (const auto& tree : trees_) {
        tree.second();
        killed_runs_ = true;
    }
    for (const auto& home : homes_) {
        remove_home(home);
    }
    for (const auto& home : released_homes_) {
        remove_home(home);
    }
    released_homes_.clear();
}

std::optional<std::string> CaseJournal::interruption() const {
    const std::lock_guard lock(mutex_);
    if (!interrupted_) {
        return std::nullopt;
    }
    std::string text = "interrupted by " + cause_;
    if (killed_runs_) {
        text.append("; the hook's processes were killed");
    }
    return text;
}

std::string CaseJournal::report() const {
    bool interrupted = false;
    {
        const std::lock_guard lock(mutex_);
        interrupted = interrupted_;  // the copies a replay would need are gone
    }
    std::string out;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const RunRecord& run = runs_[i];
        const auto show_replay = [&] {
            if (!run.replay.empty() && !interrupted) {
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
            show_replay();
            show_output(out, "stdout", run.stdout_text);
            show_output(out, "stderr", run.stderr_text);
            continue;
        }
        if (!run.exit_code) {
            out.append("\n  (did not finish)\n");
            show_replay();
            continue;
        }
        out.append("\n  exit ").append(std::to_string(*run.exit_code));
        out.append(" after ").append(milliseconds_text(run.elapsed)).append("\n");
        show_replay();
        show_output(out, "stdout", run.stdout_text);
        show_output(out, "stderr", run.stderr_text);
    }
    const std::lock_guard lock(mutex_);
    for (const auto& home : homes_) {
        out.append(list_tree(home));
    }
    return out;
}

}  // namespace kit
