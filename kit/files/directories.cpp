#include "kit/files/directories.hpp"

#include "kit/files/native_files.hpp"

namespace kit {
namespace fs = std::filesystem;
std::error_code make_directories(const fs::path& path) {
    std::error_code error;
    fs::create_directories(long_path(path), error);
    return error;
}

std::error_code make_new_directory(const fs::path& path, bool& created) {
    std::error_code error;
    created = fs::create_directory(long_path(path), error);
    return error;
}

}  // namespace kit
