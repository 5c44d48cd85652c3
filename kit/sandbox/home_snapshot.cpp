#include "kit/sandbox/home_snapshot.hpp"

#include <string>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"

namespace kit {
namespace fs = std::filesystem;

fs::path runs_folder_of(const fs::path& home) {
    fs::path folder = home;
    folder += ".runs";
    return folder;
}

std::error_code copy_tree(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = make_directories(to)) {
        return error;
    }
    std::error_code error;
    DirectoryReader reader(from, error);
    if (error) {
        return error;
    }
    DirectoryEntry entry;
    for (;;) {
        switch (reader.next(entry, error)) {
            case DirectoryReader::Result::end:
                return error;
            case DirectoryReader::Result::unreadable:
                return error;
            case DirectoryReader::Result::entry:
                break;
        }
        const fs::path source = from / entry.name;
        const fs::path target = to / entry.name;
        switch (entry.kind) {
            case EntryKind::directory:
                error = copy_tree(source, target);
                break;
            case EntryKind::file:
                fs::copy_file(long_path(source), long_path(target), error);
                break;
            case EntryKind::link:
                fs::copy_symlink(long_path(source), long_path(target), error);
                break;
            case EntryKind::other:
                break;  // a socket or pipe: nothing a replay could use
        }
        if (error) {
            return error;
        }
    }
}

std::error_code snapshot_run(const fs::path& home, std::size_t run_number,
                             std::string_view subcommand, std::string_view input,
                             RunSnapshot& snapshot) {
    const fs::path folder =
        runs_folder_of(home) / (std::to_string(run_number) + "-" + std::string(subcommand));
    RunSnapshot made{folder / "home", folder / "stdin"};
    if (const std::error_code error = copy_tree(home, made.home)) {
        return error;
    }
    if (const std::error_code error = write_file(made.input, input)) {
        return error;
    }
    snapshot = std::move(made);
    return {};
}

}  // namespace kit
