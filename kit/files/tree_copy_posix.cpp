// A copy relative to open folders, as the removal walks: each step names one entry inside a
// folder this process holds open, so no path grows with the depth and memory grows with it only
// by one short record per level. One folder of each tree is open at a time; the way back up is
// "..", checked against the folders that were left. Every descriptor is close-on-exec, since
// other cases start hooks while a copy runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/files/mount_boundary.hpp"
#include "kit/files/tree_copy.hpp"
#include "kit/platform/unique_fd.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

// O_NONBLOCK: opening a FIFO put where a folder was must not wait for a writer.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int kSourceFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kTargetFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 07777;

std::error_code errno_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// What an entry is, as far as the copy cares.
enum class Kind { folder, file, link, fifo, uncopiable };

Kind kind_of_mode(mode_t mode, NotRegularFile& uncopiable) {
    if (S_ISDIR(mode)) {
        return Kind::folder;
    }
    if (S_ISREG(mode)) {
        return Kind::file;
    }
    if (S_ISLNK(mode)) {
        return Kind::link;
    }
    if (S_ISFIFO(mode)) {
        return Kind::fifo;
    }
    uncopiable = S_ISSOCK(mode)  ? NotRegularFile::socket
                 : S_ISCHR(mode) ? NotRegularFile::character_device
                 : S_ISBLK(mode) ? NotRegularFile::block_device
                                 : NotRegularFile::other;
    return Kind::uncopiable;
}

// The listing's word for the entry; the entry itself when the file system does not say.
Kind kind_of_entry(int folder, const char* name, unsigned char type, NotRegularFile& uncopiable,
                   std::error_code& error) {
    switch (type) {
        case DT_DIR:
            return Kind::folder;
        case DT_REG:
            return Kind::file;
        case DT_LNK:
            return Kind::link;
        case DT_FIFO:
            return Kind::fifo;
        case DT_SOCK:
            uncopiable = NotRegularFile::socket;
            return Kind::uncopiable;
        case DT_CHR:
            uncopiable = NotRegularFile::character_device;
            return Kind::uncopiable;
        case DT_BLK:
            uncopiable = NotRegularFile::block_device;
            return Kind::uncopiable;
        default:
            break;
    }
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno_error();
        return Kind::uncopiable;
    }
    return kind_of_mode(info.st_mode, uncopiable);
}

// Bytes [offset, offset + length) of `in` to the same place in `out`, inside the kernel where
// it can (a reflink or an in-kernel copy), through a buffer where it cannot. Ends early where
// the file ends early, as it does when it shrinks meanwhile.
std::error_code copy_range(int in, int out, off_t offset, off_t length) {
    const off_t end = offset + length;
    while (offset < end) {
        off_t in_at = offset, out_at = offset;
        const ssize_t copied =
            copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(end - offset), 0);
        if (copied > 0) {
            offset += copied;
            continue;
        }
        if (copied == 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return errno_error();
        }
        break;  // a file system that cannot copy ranges: by hand from here
    }
    char buffer[64 * 1024];
    while (offset < end) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(end - offset, sizeof buffer));
        const ssize_t got = pread(in, buffer, want, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? std::error_code() : errno_error();
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote =
                pwrite(out, buffer + put, static_cast<std::size_t>(got - put), offset + put);
            if (wrote < 0 && errno != EINTR) {
                return errno_error();
            }
            put += std::max<ssize_t>(wrote, 0);
        }
        offset += got;
    }
    return {};
}

// The bytes of `in`, `size` of them. A file with fewer blocks than its size has holes: only its
// data is copied, and the copy gets its length at the end, so the holes stay holes.
std::error_code copy_bytes(int in, int out, const struct stat& info) {
    const off_t size = info.st_size;
    if (static_cast<off_t>(info.st_blocks) * 512 >= size) {
        return copy_range(in, out, 0, size);
    }
    for (off_t at = 0; at < size;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // a hole up to the end
            }
            return copy_range(in, out, at, size - at);  // a file system that cannot say
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            hole = size;
        }
        if (const std::error_code error = copy_range(in, out, data, hole - data)) {
            return error;
        }
        at = hole;
    }
    return ftruncate(out, size) == 0 ? std::error_code() : errno_error();
}

// `name` of `from` as a new regular file in `to`, created with its permission bits; set again
// unless they are all among `kept_bits`, which no creation loses. Returns false in `still_file`
// when the entry is no regular file any more (opened without waiting, never read); the caller
// copies it as what it is now.
std::error_code copy_file(int from, int to, const char* name, mode_t kept_bits, bool& still_file) {
    still_file = true;
    const UniqueFd in(openat(from, name, kSourceFileFlags));
    struct stat info;
    if (!in || fstat(in.get(), &info) != 0) {
        if (errno == ELOOP) {
            still_file = false;  // a link now
            return {};
        }
        return errno_error();
    }
    if (!S_ISREG(info.st_mode)) {
        still_file = false;
        return {};
    }
    const mode_t mode = info.st_mode & kPermissionBits;
    // The open that creates the file may write it whatever its bits say.
    const UniqueFd out(openat(to, name, kTargetFileFlags, mode));
    if (!out) {
        return errno_error();
    }
    if (const std::error_code error = copy_bytes(in.get(), out.get(), info)) {
        return error;
    }
    if ((mode & ~kept_bits) == 0 || fchmod(out.get(), mode) == 0) {
        return {};
    }
    return errno_error();
}

std::error_code copy_link(int from, int to, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = readlinkat(from, name, target.data(), target.size());
        if (got < 0) {
            return errno_error();
        }
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            break;
        }
        target.resize(target.size() * 2);  // it may have been cut: read again with more room
    }
    return symlinkat(target.c_str(), to, name) == 0 ? std::error_code() : errno_error();
}

std::error_code copy_fifo(int from, int to, const char* name) {
    struct stat info;
    if (fstatat(from, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno_error();
    }
    if (mkfifoat(to, name, 0600) != 0 ||
        fchmodat(to, name, info.st_mode & kPermissionBits, 0) != 0) {
        return errno_error();
    }
    return {};
}

// One folder on the way down: who it is, its name in its parent, its permission
// bits and those its copy was made with (the copy gets the folder's once it is filled, so that a
// folder its owner may not write is filled all the same), the folders in it still to copy.
struct Level {
    dev_t source_device = 0;
    ino_t source_inode = 0;
    mode_t mode = 0;
    mode_t target_mode = 0;
    std::string name;
    std::vector<std::string> subfolders;
};

// The copy's state: the open folder of each tree and the levels above them.
class TreeCopy {
  public:
    explicit TreeCopy(std::vector<UncopiedEntry>& uncopied) : uncopied_(uncopied) {}

    std::error_code run(const fs::path& from, const fs::path& to) {
        UniqueFd source(open(from.c_str(), kFolderFlags));
        if (!source) {
            return errno_error();
        }
        if (const std::error_code error = enter(std::move(source), AT_FDCWD, to.c_str(), {})) {
            return error;
        }
        while (true) {
            std::vector<std::string>& subfolders = levels_.back().subfolders;
            if (!subfolders.empty()) {
                const std::string name = std::move(subfolders.back());
                subfolders.pop_back();
                if (const std::error_code error = descend(name)) {
                    return error;
                }
                continue;
            }
            if (levels_.size() == 1) {
                break;
            }
            if (const std::error_code error = ascend()) {
                return error;
            }
        }
        return give_mode(target_.get(), levels_.back());
    }

  private:
    // Makes the copy of the open folder `source` as `target_name` in `target_parent` (with its
    // owner's rights, to be filled), goes into both, and copies every entry but the folders.
    std::error_code enter(UniqueFd source, int target_parent, const char* target_name,
                          std::string name) {
        struct stat source_info, target_info;
        if (fstat(source.get(), &source_info) != 0) {
            return errno_error();
        }
        const mode_t mode = (source_info.st_mode & kPermissionBits) | S_IRWXU;
        if (mkdirat(target_parent, target_name, mode) != 0) {
            return errno_error();
        }
        UniqueFd target(openat(target_parent, target_name, kFolderFlags));
        if (!target || fstat(target.get(), &target_info) != 0) {
            return errno_error();
        }
        kept_bits_ |= mode & target_info.st_mode & 0777;
        source_ = std::move(source);
        target_ = std::move(target);
        Level level;
        level.source_device = source_info.st_dev;
        level.source_inode = source_info.st_ino;
        level.mode = source_info.st_mode & kPermissionBits;
        level.target_mode = target_info.st_mode & kPermissionBits;
        level.name = std::move(name);
        levels_.push_back(std::move(level));
        return copy_entries();
    }

    // Each entry of the open source folder, one call per entry: its kind is decided once here.
    // Read straight from the folder's descriptor, which nothing else reads meanwhile: a
    // directory stream of its own would cost a descriptor and calls per folder.
    std::error_code copy_entries() {
        for (;;) {
            const ssize_t got = getdents64(source_.get(), listing_.data(),
                                           listing_.size() * sizeof listing_.front());
            if (got <= 0) {
                return got == 0 ? std::error_code() : errno_error();
            }
            const char* const bytes = reinterpret_cast<const char*>(listing_.data());
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(bytes + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                    continue;
                }
                std::error_code error;
                NotRegularFile uncopiable = NotRegularFile::other;
                const Kind kind =
                    kind_of_entry(source_.get(), name, entry->d_type, uncopiable, error);
                if (!error) {
                    error = copy_entry(name, kind, uncopiable);
                }
                if (error) {
                    return error;
                }
            }
        }
    }

    std::error_code copy_entry(const char* name, Kind kind, NotRegularFile uncopiable) {
        const int from = source_.get(), to = target_.get();
        switch (kind) {
            case Kind::folder:
                levels_.back().subfolders.emplace_back(name);
                return {};
            case Kind::file: {
                bool still_file = true;
                const std::error_code error = copy_file(from, to, name, kept_bits_, still_file);
                return still_file ? error : copy_changed(name);
            }
            case Kind::link:
                return copy_link(from, to, name);
            case Kind::fifo:
                return copy_fifo(from, to, name);
            case Kind::uncopiable:
                uncopied_.push_back({relative_path_of(name), uncopiable});
                return {};
        }
        return {};
    }

    // An entry that turned out not to be what the listing said: copied as what it is now.
    std::error_code copy_changed(const char* name) {
        struct stat info;
        if (fstatat(source_.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno_error();
        }
        NotRegularFile uncopiable = NotRegularFile::other;
        const Kind kind = kind_of_mode(info.st_mode, uncopiable);
        if (kind == Kind::file) {
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        }
        return copy_entry(name, kind, uncopiable);
    }

    fs::path relative_path_of(const char* name) const {
        fs::path path;
        for (std::size_t level = 1; level < levels_.size(); ++level) {
            path /= levels_[level].name;
        }
        return path / name;
    }

    // The folder's own permission bits for its filled copy, unless it was made with them.
    static std::error_code give_mode(int target, const Level& level) {
        if (level.target_mode == level.mode || fchmod(target, level.mode) == 0) {
            return {};
        }
        return errno_error();
    }

    // Opens the source folder `name`, checking that it still is one, and its new copy.
    std::error_code descend(const std::string& name) {
        UniqueFd source(openat(source_.get(), name.c_str(), kFolderFlags));
        if (!source) {
            if (errno == ENOTDIR || errno == ELOOP) {
                return copy_changed(name.c_str());
            }
            return errno_error();
        }
        // Checked on the descriptor the copy would go on with, so nothing can be swapped in.
        bool other_mount = false;
        if (const std::error_code error =
                is_other_mount_root(source_.get(), source.get(), other_mount)) {
            return error;
        }
        if (other_mount) {
            // Left as an empty folder, as the home would show it without the mount.
            if (mkdirat(target_.get(), name.c_str(), 0700) != 0) {
                return errno_error();
            }
            uncopied_.push_back({relative_path_of(name.c_str()), NotRegularFile::directory});
            return {};
        }
        return enter(std::move(source), target_.get(), name.c_str(), name);
    }

    // Back to the parents of the open folders. The source's is checked to be the folder the copy
    // came down from: a tree moved meanwhile must not be copied from some other folder. The
    // copy is this program's own, beside the home, where no hook reaches. The copy of the
    // folder left gets its permission bits now that it is filled.
    std::error_code ascend() {
        const Level left = std::move(levels_.back());
        levels_.pop_back();
        const Level& parent = levels_.back();
        UniqueFd source(openat(source_.get(), "..", kFolderFlags));
        UniqueFd target(openat(target_.get(), "..", kFolderFlags));
        if (!source || !target) {
            return errno_error();
        }
        struct stat source_info;
        if (fstat(source.get(), &source_info) != 0) {
            return errno_error();
        }
        if (source_info.st_dev != parent.source_device ||
            source_info.st_ino != parent.source_inode) {
            return std::make_error_code(std::errc::no_such_file_or_directory);
        }
        if (const std::error_code error = give_mode(target_.get(), left)) {
            return error;
        }
        source_ = std::move(source);
        target_ = std::move(target);
        return {};
    }

    std::vector<UncopiedEntry>& uncopied_;
    UniqueFd source_;
    UniqueFd target_;
    std::vector<Level> levels_;
    // Permission bits that a folder the copy made kept from its creation mode: the umask (or
    // the default ACL the new folders share) takes none of them from a new file either.
    mode_t kept_bits_ = 0;
    // Room for the entries of one read of a folder, aligned as they are.
    std::vector<std::uint64_t> listing_ = std::vector<std::uint64_t>(4096);
};

}  // namespace

std::error_code copy_tree(const fs::path& from, const fs::path& to,
                          std::vector<UncopiedEntry>& uncopied) {
    return TreeCopy(uncopied).run(from, to);
}

}  // namespace kit
