#include "bench/bare_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace bench {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code copy_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return last_error();
    }
    struct stat status {};
    ::fstat(in, &status);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode);
    if (out < 0) {
        const std::error_code error = last_error();
        ::close(in);
        return error;
    }
    std::error_code error;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
        if (copied < 0) {
            error = last_error();
            break;
        }
        if (copied == 0) {
            break;
        }
    }
    ::close(in);
    ::close(out);
    return error;
}

}  // namespace

std::error_code bare_copy_tree(const fs::path& from, const fs::path& to) {
    if (::mkdir(to.c_str(), 0777) != 0) {
        return last_error();
    }
    DIR* dir = ::opendir(from.c_str());
    if (dir == nullptr) {
        return last_error();
    }
    std::error_code error;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string source = from.string() + "/" + entry->d_name;
        const std::string target = to.string() + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            error = bare_copy_tree(source, target);
        } else if (entry->d_type == DT_LNK) {
            char link[4096];
            const ssize_t size = ::readlink(source.c_str(), link, sizeof link - 1);
            if (size < 0 || ::symlink(std::string(link, size).c_str(), target.c_str()) != 0) {
                error = last_error();
            }
        } else {
            error = copy_file(source, target);
        }
        if (error) {
            break;
        }
    }
    ::closedir(dir);
    return error;
}

}  // namespace bench
