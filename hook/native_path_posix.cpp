#include "hook/native_path.hpp"

namespace vesk {

std::filesystem::path native_path(const std::filesystem::path& path) {
    return path;
}

const char* native_path_vfs() {
    return nullptr;
}

}  // namespace vesk
