#include "hook/file_calls.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;

File open_file(const fs::path& path, FileMode mode) {
    const char* flags = mode == FileMode::read ? "rb" : mode == FileMode::write ? "wb" : "ab";
    return File(std::fopen(path.c_str(), flags));
}

std::error_code retry_while_in_use(const std::function<std::error_code()>& attempt) {
    return attempt();
}

std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        std::error_code ignored;
        try {
            entries.push_back(
                {path_to_utf8(listing->path().filename()), listing->is_directory(ignored)});
        } catch (const std::exception&) {
            // A name without a UTF-8 form is none that vesk made or looks for.
        }
    }
    if (error) {
        fail("cannot list " + quote(path_to_utf8(folder)) + ": " + system_error_text(error));
    }
    return entries;
}

}  // namespace vesk
