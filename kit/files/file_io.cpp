#include "kit/files/file_io.hpp"

#include "kit/files/native_files.hpp"

namespace kit {

bool path_exists(const std::filesystem::path& path) {
    // Attributes only: a status query never opens the entry, so a FIFO cannot hold it.
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::status(long_path(path), ignored));
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_regular_file(path, bytes);
}

std::error_code read_file(const std::filesystem::path& path, std::string& bytes) {
    return read_regular_file(path, bytes);
}

}  // namespace kit
