#include "kit/sandbox/home_snapshot.hpp"

#include <string>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"

namespace kit {
namespace fs = std::filesystem;

fs::path runs_folder_of(const fs::path& home) {
    fs::path folder = home;
    folder += ".runs";
    return folder;
}

std::error_code snapshot_run(const fs::path& home, std::size_t run_number,
                             std::string_view subcommand, std::string_view input,
                             RunSnapshot& snapshot) {
    const fs::path folder =
        runs_folder_of(home) / (std::to_string(run_number) + "-" + std::string(subcommand));
    RunSnapshot made{folder / "home", folder / "stdin", {}};
    if (const std::error_code error = make_directories(folder)) {
        return error;
    }
    if (const std::error_code error = copy_tree(home, made.home, made.uncopied)) {
        return error;
    }
    if (const std::error_code error = write_file(made.input, input)) {
        return error;
    }
    snapshot = std::move(made);
    return {};
}

}  // namespace kit
