#include "kit/runner/kept_homes_summary.hpp"

#include <cstdio>
#include <system_error>

#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace {

namespace fs = std::filesystem;

std::uint64_t tree_size(const fs::path& path) {
    const std::optional<EntryKind> kind = entry_kind(path);
    if (kind == EntryKind::file) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(long_path(path), error);
        return error ? 0 : size;
    }
    if (kind != EntryKind::directory) {
        return 0;
    }
    std::uint64_t total = 0;
    std::error_code error;
    DirectoryReader reader(path, error);
    if (error) {
        return 0;
    }
    const auto on_entry = [&](const DirectoryEntry& entry) {
        total += tree_size(path / entry.name);
        return true;
    };
    read_entries(reader, on_entry, [](const std::error_code&) {});
    return total;
}

// "812 bytes", "12.3 KiB", "23.0 MiB": a size to read at a glance.
std::string approximate_size_text(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double amount = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (amount >= 1024 && unit + 1 < std::size(kUnits)) {
        amount /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", amount, kUnits[unit]);
    return text;
}

std::string shell_word(const fs::path& path) {
    const std::string text = path_to_utf8(path);
#ifdef _WIN32
    // A Windows path holds no quotation mark.
    return "\"" + text + "\"";
#else
    std::string word = "'";
    for (const char c : text) {
        word.append(c == '\'' ? "'\\''" : std::string(1, c));
    }
    return word + "'";
#endif
}

}  // namespace

std::uint64_t kept_homes_size(const std::vector<fs::path>& homes) {
    std::uint64_t total = 0;
    for (const fs::path& home : homes) {
        total += tree_size(home) + tree_size(runs_folder_of(home));
    }
    return total;
}

std::string kept_homes_line(const std::vector<fs::path>& homes, std::uint64_t bytes) {
    if (homes.empty()) {
        return {};
    }
    fs::path where = homes.front().parent_path();
    for (const fs::path& home : homes) {
        if (home.parent_path() != where) {
            where.clear();
        }
    }
    std::string line = "sandbox homes kept: " + std::to_string(homes.size());
    line.append(where.empty() ? " in several folders" : " in " + path_to_utf8(where));
    line.append(" (").append(approximate_size_text(bytes)).append("); remove them with: ");
#ifdef _WIN32
    line.append("rmdir /s /q");
#else
    line.append("rm -rf --");
#endif
    for (const fs::path& home : homes) {
        line.append(" ").append(shell_word(home));
        if (path_exists(runs_folder_of(home))) {
            line.append(" ").append(shell_word(runs_folder_of(home)));
        }
    }
    return line;
}

void KeptHomesSummary::case_end(const CaseRecord& record) {
    homes_.insert(homes_.end(), record.kept_homes.begin(), record.kept_homes.end());
}

void KeptHomesSummary::program_end(const ProgramEnd&) {
    if (homes_.empty()) {
        return;
    }
    std::printf("%s\n", kept_homes_line(homes_, kept_homes_size(homes_)).c_str());
    std::fflush(stdout);
}

}  // namespace kit
