#include "kit/files/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "kit/files/native_files.hpp"

namespace kit {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stdio call that fails without setting errno still counts as an I/O error.
std::error_code last_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

File open_file(const std::filesystem::path& path, bool for_writing) {
    const std::filesystem::path native = long_path(path);
#ifdef _WIN32
    return File(_wfopen(native.c_str(), for_writing ? L"wb" : L"rb"));
#else
    return File(std::fopen(native.c_str(), for_writing ? "wb" : "rb"));
#endif
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::status(long_path(path), ignored));
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    File file = open_file(path, true);
    if (!file) {
        return last_error();
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return last_error();
    }
    if (std::fclose(file.release()) != 0) {
        return last_error();
    }
    return {};
}

std::error_code read_file(const std::filesystem::path& path, std::string& bytes) {
    errno = 0;
    File file = open_file(path, false);
    if (!file) {
        return last_error();
    }
    bytes.clear();
    char buffer[16384];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        return last_error();
    }
    return {};
}

}  // namespace kit
