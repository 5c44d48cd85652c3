// POSIX file calls: paths of any length are passed as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/files/errno_error.hpp"
#include "kit/files/file_kind_error.hpp"
#include "kit/files/folder_walk_posix.hpp"
#include "kit/files/native_files.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

EntryKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

std::error_code not_regular(mode_t mode) {
    if (S_ISDIR(mode)) {
        return not_regular_file_error(NotRegularFile::directory);
    }
    if (S_ISFIFO(mode)) {
        return not_regular_file_error(NotRegularFile::fifo);
    }
    if (S_ISSOCK(mode)) {
        return not_regular_file_error(NotRegularFile::socket);
    }
    if (S_ISCHR(mode)) {
        return not_regular_file_error(NotRegularFile::character_device);
    }
    if (S_ISBLK(mode)) {
        return not_regular_file_error(NotRegularFile::block_device);
    }
    return not_regular_file_error(NotRegularFile::other);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, for the caller to see a failure (a write the disk refused at last).
    std::error_code close_now() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0 ? std::error_code() : errno_error();
    }

  private:
    int fd_;
};

// Opens `path` without waiting: a FIFO with no writer or a device would otherwise hold the open,
// or the first read, forever. Only a regular file is kept; anything else is refused as what it is.
std::error_code open_regular(const fs::path& path, int flags, int& fd, struct stat& info) {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::error_code error = errno_error();
        // A socket, a FIFO opened for writing with no reader (ENXIO) and a folder opened for
        // writing (EISDIR) fail before they can be asked: say what they are.
        if ((errno == ENXIO || errno == EISDIR) && stat(path.c_str(), &info) == 0 &&
            !S_ISREG(info.st_mode)) {
            return not_regular(info.st_mode);
        }
        return error;
    }
    if (fstat(fd, &info) != 0) {
        const std::error_code error = errno_error();
        close(fd);
        fd = -1;
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        fd = -1;
        return not_regular(info.st_mode);
    }
    return {};
}

}  // namespace

std::error_code read_regular_file(const fs::path& path, std::string& bytes) {
    int fd = -1;
    struct stat info;
    if (const std::error_code error = open_regular(path, O_RDONLY, fd, info)) {
        return error;
    }
    Descriptor file(fd);
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return {};
        } else if (errno != EINTR) {
            return errno_error();
        }
    }
}

std::error_code write_regular_file(const fs::path& path, std::string_view bytes) {
    int fd = -1;
    struct stat info;
    // Truncated only once it is known to be a regular file, and only if it is not empty: on ext4
    // a truncate to zero makes the close write the file out at once (its guard for files replaced
    // by truncation), and removing the file later then waits on the disk.
    if (const std::error_code error = open_regular(path, O_WRONLY | O_CREAT, fd, info)) {
        return error;
    }
    Descriptor file(fd);
    if (info.st_size != 0 && ftruncate(file.get(), 0) != 0) {
        return errno_error();
    }
    while (!bytes.empty()) {
        const ssize_t wrote = write(file.get(), bytes.data(), bytes.size());
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        } else if (errno != EINTR) {
            return errno_error();
        }
    }
    return file.close_now();
}

std::error_code regular_file_or_absent(const fs::path& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? std::error_code() : errno_error();
    }
    return S_ISREG(info.st_mode) ? std::error_code() : not_regular(info.st_mode);
}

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
        // Some file systems do not say; then the entry itself is asked.
        struct stat info;
        entry.kind = found->d_type != DT_UNKNOWN ? folder_walk::kind_of_type(found->d_type)
                     : fstatat(dirfd(handle_->dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                         ? kind_of(info.st_mode)
                         : EntryKind::other;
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
