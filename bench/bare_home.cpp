#include "bench/bare_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace bench {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code make_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return last_error();
    }
    return {};
}

std::error_code remove_entry(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return ::unlinkat(parent, name, 0) == 0 ? std::error_code{} : last_error();
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const std::error_code error = last_error();
        ::close(fd);
        return error;
    }
    std::error_code error;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") {
            continue;
        }
        const std::error_code entry_error =
            entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN
                ? remove_entry(fd, entry->d_name)
                : (::unlinkat(fd, entry->d_name, 0) == 0 ? std::error_code{} : last_error());
        if (entry_error && !error) {
            error = entry_error;
        }
    }
    ::closedir(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && !error) {
        error = last_error();
    }
    return error;
}

}  // namespace

std::error_code bare_write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    const bool complete = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) ==
                                               static_cast<ssize_t>(bytes.size());
    const std::error_code write_error = complete ? std::error_code{} : last_error();
    if (::close(fd) != 0 && !write_error) {
        return last_error();
    }
    return write_error;
}

std::error_code bare_create_home(const fs::path& temp, std::string_view settings,
                                 std::string_view live_agent_ids, fs::path& home) {
    std::string name = (temp / ".tmpXXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        return last_error();
    }
    home = name;
    if (auto error = make_dir(home / ".claude")) {
        return error;
    }
    if (auto error = bare_write_file(home / ".claude" / "settings.json", settings)) {
        return error;
    }
    return bare_write_file(home / ".claude" / "LIVE_AGENT_IDS.json", live_agent_ids);
}

std::error_code bare_remove_tree(const fs::path& path) {
    return remove_entry(AT_FDCWD, path.c_str());
}

std::error_code bare_create_perch(const fs::path& home, std::string_view agent_id,
                                  std::string_view info_text) {
    const fs::path perch = home / ".kvt" / "veskery" / agent_id;
    for (const fs::path& dir : {home / ".kvt", home / ".kvt" / "veskery", perch, perch / "inbox"}) {
        if (auto error = make_dir(dir)) {
            return error;
        }
    }
    if (auto error = bare_write_file(perch / "info.json", info_text)) {
        return error;
    }
    return bare_write_file(perch / "ready", "");
}

}  // namespace bench
