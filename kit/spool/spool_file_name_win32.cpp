/*
 * Gives SQLite the spool's path as UTF-8 text in the form `long_path` returns. The length check
 * converts the path the same way, so it measures the very name that is opened.
 */
#include <string>

#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/spool/spool_file_name.hpp"
#include "kit/spool/unsynced_vfs.hpp"

namespace kit {
namespace fs = std::filesystem;

SpoolFileName::SpoolFileName(const fs::path& path, std::error_code& error)
    : text_(path_to_utf8(long_path(path))) {
    // No folder is held open here, so there is no failure to report.
    error.clear();
}

std::string path_length_cause(const fs::path& path) {
    // What SQLite counts: the bytes of the extended form in UTF-8.
    const std::size_t longest = longest_database_name();
    const std::size_t length = path_to_utf8(long_path(path)).size();
    if (length <= longest) {
        return {};
    }
    return "the spool's path is " + std::to_string(length) + " bytes in UTF-8, more than the " +
           std::to_string(longest) + " that SQLite's file layer takes";
}

}  // namespace kit
