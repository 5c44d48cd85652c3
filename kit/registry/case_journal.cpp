#include "kit/registry/case_journal.hpp"

#include <algorithm>
#include <string_view>

#include "kit/files/path_text.hpp"

namespace kit {
namespace {

// A per-thread pointer, not shared state: each case runs on one thread and installs its own.
thread_local CaseJournal* current_journal = nullptr;

constexpr std::size_t kOutputLimit = 4096;
constexpr std::size_t kListingLimit = 200;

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

void list_tree(std::string& out, const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    out.append("sandbox ").append(path_to_utf8(home)).append(":\n");
    std::error_code error;
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error);
    std::vector<std::string> lines;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (lines.size() == kListingLimit) {
            lines.emplace_back("... (listing cut)");
            break;
        }
        std::string line = path_to_utf8(it->path().lexically_relative(home).generic_string());
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            line.append("/");
        } else {
            const auto size = it->file_size(ignored);
            line.append("  ").append(ignored ? "?" : std::to_string(size)).append(" bytes");
        }
        lines.push_back(std::move(line));
    }
    if (error) {
        lines.push_back("(listing stopped: " + error.message() + ")");
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) {
        out.append("    ").append(line).append("\n");
    }
}

}  // namespace

CaseJournal::CaseJournal() : previous_(current_journal) {
    current_journal = this;
}

CaseJournal::~CaseJournal() {
    current_journal = previous_;
}

CaseJournal* CaseJournal::current() {
    return current_journal;
}

void CaseJournal::home_created(const std::filesystem::path& home) {
    homes_.push_back(home);
}

void CaseJournal::home_released(const std::filesystem::path& home) {
    std::erase(homes_, home);
}

std::size_t CaseJournal::run_started(std::string command_line) {
    runs_.push_back(RunRecord{std::move(command_line), std::nullopt, {}, {}, {}});
    return runs_.size() - 1;
}

void CaseJournal::run_finished(std::size_t index, std::int32_t exit_code,
                               std::string_view stdout_text, std::string_view stderr_text,
                               std::chrono::nanoseconds elapsed) {
    runs_.at(index).exit_code = exit_code;
    runs_.at(index).stdout_text = bounded(stdout_text, kOutputLimit);
    runs_.at(index).stderr_text = bounded(stderr_text, kOutputLimit);
    runs_.at(index).elapsed = elapsed;
}

std::string CaseJournal::report() const {
    std::string out;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const RunRecord& run = runs_[i];
        out.append("run ").append(std::to_string(i + 1)).append(": ").append(run.command_line);
        if (!run.exit_code) {
            out.append("\n  (did not finish)\n");
            continue;
        }
        out.append("\n  exit code: ").append(std::to_string(*run.exit_code)).append("\n");
        show_output(out, "stdout", run.stdout_text);
        show_output(out, "stderr", run.stderr_text);
    }
    for (const auto& home : homes_) {
        list_tree(out, home);
    }
    return out;
}

}  // namespace kit
