// POSIX file calls: paths of any length are passed as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/files/native_files.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

std::error_code errno_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

EntryKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

}  // namespace

fs::path long_path(const fs::path& path) {
    return path;
}

std::optional<std::string> name_to_utf8(const fs::path& name) {
    return name.native();
}

struct DirectoryReader::Handle {
    DIR* dir = nullptr;
    ~Handle() {
        if (dir != nullptr) {
            closedir(dir);
        }
    }
};

DirectoryReader::DirectoryReader(const fs::path& dir, std::error_code& error, ReadFault fault)
    : handle_(std::make_unique<Handle>()), fault_(std::move(fault)) {
    error.clear();
    handle_->dir = opendir(dir.c_str());
    if (handle_->dir == nullptr) {
        error = errno_error();
    }
}

DirectoryReader::~DirectoryReader() = default;

DirectoryReader::Result DirectoryReader::read(DirectoryEntry& entry, std::error_code& error) {
    for (;;) {
        errno = 0;
        const dirent* found = readdir(handle_->dir);
        if (found == nullptr) {
            if (errno == 0) {
                return Result::end;
            }
            // The stream stays where it was, so the next read tries again.
            error = errno_error();
            return Result::unreadable;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
            continue;
        }
        entry.name = found->d_name;
        switch (found->d_type) {
            case DT_REG:
                entry.kind = EntryKind::file;
                break;
            case DT_DIR:
                entry.kind = EntryKind::directory;
                break;
            case DT_LNK:
                entry.kind = EntryKind::link;
                break;
            case DT_UNKNOWN: {
                // Some file systems do not say; ask for the entry itself.
                struct stat info;
                entry.kind =
                    fstatat(dirfd(handle_->dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                        ? kind_of(info.st_mode)
                        : EntryKind::other;
                break;
            }
            default:
                entry.kind = EntryKind::other;
        }
        return Result::entry;
    }
}

std::optional<EntryKind> entry_kind(const fs::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return kind_of(info.st_mode);
}

std::error_code remove_file_or_link(const fs::path& path) {
    return unlink(path.c_str()) == 0 ? std::error_code() : errno_error();
}

std::error_code remove_empty_directory(const fs::path& path) {
    return rmdir(path.c_str()) == 0 ? std::error_code() : errno_error();
}

std::error_code read_link_target(const fs::path& path, std::string& target) {
    std::error_code error;
    target = fs::read_symlink(path, error).native();
    return error;
}

}  // namespace kit
