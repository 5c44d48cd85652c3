/*
 * Names a spool file for SQLite: a path within the layer's limit is used unchanged, a longer one
 * goes through a descriptor of its folder. The descriptor's number is part of the text, so the
 * text works only while `folder_` stays open.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "kit/platform/errno_code.hpp"
#include "kit/spool/spool_file_name.hpp"
#include "kit/spool/unsynced_vfs.hpp"

namespace kit {
namespace fs = std::filesystem;

SpoolFileName::SpoolFileName(const fs::path& path, std::error_code& error) {
    error.clear();
    // The limit is 0 when the layer could not be registered, so any non-empty path then takes the
    // long route.
    if (path.native().size() <= longest_database_name()) {
        text_ = path.native();
        return;
    }
    std::error_code unresolved;
    fs::path file = fs::weakly_canonical(path, unresolved);
    if (unresolved) {
        file = path;  // opening tells why
    }
    // O_PATH needs no read permission on the folder, and O_CLOEXEC keeps the descriptor out of
    // programs this process executes.
    folder_ = UniqueFd(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) {
        error = errno_code();
        return;
    }
    text_ = std::string(kHeldFolderPrefix) + std::to_string(folder_.get()) + "/" +
            file.filename().native();
}

std::string path_length_cause(const fs::path& path) {
    const std::size_t longest = longest_database_name();
    const std::size_t length = path.native().size();
    if (length <= longest || ::access(std::string(kHeldFolderPrefix).c_str(), X_OK) == 0) {
        return {};
    }
    return "the spool's path is " + std::to_string(length) + " bytes, more than the " +
           std::to_string(longest) + " that SQLite's file layer takes, and " +
           std::string(kHeldFolderPrefix) +
           ", through which a longer one is opened, cannot be used";
}

}  // namespace kit
