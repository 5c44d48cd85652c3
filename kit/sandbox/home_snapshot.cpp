#include "kit/sandbox/home_snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/sandbox/case_homes.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#endif

namespace kit {
namespace fs = std::filesystem;

namespace {

// `folder` by its short name: asked for through the extended-length form, which the call takes at
// any length, and given back without that prefix, as other programs read it.
fs::path short_name_of(const fs::path& folder) {
#ifdef _WIN32
    const std::wstring extended = long_path(folder).native();
    std::wstring name(GetShortPathNameW(extended.c_str(), nullptr, 0), L'\0');
    const DWORD size =
        GetShortPathNameW(extended.c_str(), name.data(), static_cast<DWORD>(name.size()));
    if (size == 0 || size >= name.size()) {
        return folder;
    }
    name.resize(size);
    constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
    constexpr std::wstring_view kLocal = LR"(\\?\)";
    if (name.starts_with(kUnc)) {
        return LR"(\\)" + name.substr(kUnc.size());
    }
    if (name.starts_with(kLocal)) {
        return name.substr(kLocal.size());
    }
    return name;
#else
    return folder;
#endif
}

}  // namespace

fs::path runs_folder_of(const fs::path& home) {
    fs::path folder = home;
    folder += ".runs";
    return folder;
}

fs::path run_folder_of(const fs::path& home, std::size_t run_number, std::string_view subcommand) {
    return runs_folder_of(home) / (std::to_string(run_number) + "-" + std::string(subcommand));
}

std::error_code snapshot_run(const fs::path& home, std::size_t run_number,
                             std::string_view subcommand, std::string_view input,
                             RunSnapshot& snapshot) {
    const fs::path folder = run_folder_of(home, run_number, subcommand);
    RunSnapshot made{folder, folder, folder / "home", folder / "stdin", {}};
    if (const std::error_code error = make_directories(folder)) {
        return error;
    }
    made.short_folder = short_name_of(folder);
    // A case interrupted meanwhile no longer holds its homes, and the copy would only be removed
    // with them: it stops at once, however large the home.
    const CaseHomes* const homes = this_case_homes();
    const auto let_go = [homes] { return homes != nullptr && !homes->holding(); };
    if (const std::error_code error = copy_tree(home, made.home, made.uncopied, let_go)) {
        return error;
    }
    if (const std::error_code error = write_file(made.input, input)) {
        return error;
    }
    snapshot = std::move(made);
    return {};
}

std::error_code write_run_outputs(const fs::path& folder, std::string_view out,
                                  std::string_view err) {
    if (const std::error_code error = write_file(folder / "stdout", out)) {
        return error;
    }
    return write_file(folder / "stderr", err);
}

fs::path replay_script_name() {
#ifdef _WIN32
    return "replay.cmd";
#else
    return "replay.sh";
#endif
}

std::error_code write_replay_script(const RunSnapshot& snapshot, std::string_view text) {
    const fs::path script = snapshot.folder / replay_script_name();
    if (const std::error_code error = write_file(script, text)) {
        return error;
    }
    std::error_code error;
    fs::permissions(long_path(script),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    return error;
}

std::vector<fs::path> replay_scripts_of(const fs::path& home) {
    const fs::path runs = runs_folder_of(home);
    std::vector<std::pair<std::size_t, fs::path>> numbered;
    std::error_code error;
    DirectoryReader reader(runs, error);
    DirectoryEntry entry;
    while (!error && reader.next(entry, error) == DirectoryReader::Result::entry) {
        const std::string name = name_to_utf8(entry.name).value_or("");
        std::size_t number = 0;
        const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), number);
        const fs::path script = runs / entry.name / replay_script_name();
        if (entry.kind == EntryKind::directory && failure == std::errc() && end != name.data() &&
            *end == '-' && kit::entry_kind(script) == EntryKind::file) {
            numbered.emplace_back(number, script);
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<fs::path> scripts;
    for (auto& [number, script] : numbered) {
        scripts.push_back(std::move(script));
    }
    return scripts;
}

}  // namespace kit
