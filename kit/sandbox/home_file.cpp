#include "kit/sandbox/home_file.hpp"

#include "kit/core/checks.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/file_kind_error.hpp"

namespace kit {

std::string read_home_file(const std::filesystem::path& path, std::source_location where) {
    std::string bytes;
    if (const std::error_code error = read_file(path, bytes)) {
        fail_setup(describe_file_error(path, error), where);
    }
    return bytes;
}

}  // namespace kit
