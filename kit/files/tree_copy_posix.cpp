// A copy as a walk relative to open folders (folder_walk_posix.hpp), with one folder of each tree
// open at a time: the way back up in the copy is "..", which is this program's own, beside the
// home, where no hook reaches. Every descriptor is close-on-exec, since other cases start hooks
// while a copy runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kit/files/errno_error.hpp"
#include "kit/files/folder_walk_posix.hpp"
#include "kit/files/tree_copy.hpp"
#include "kit/platform/unique_fd.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

using folder_walk::Subfolder;

constexpr int kSourceFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kTargetFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 07777;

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
    if (type != DT_UNKNOWN) {
        return kind_of_mode(DTTOIF(type), uncopiable);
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

// The copy of one folder on the way down: its name, the permission bits of the folder and those
// its copy was made with (the copy gets the folder's once it is filled, so that a folder its
// owner may not write is filled all the same).
struct Level {
    std::string name;
    mode_t mode = 0;
    mode_t target_mode = 0;
};

// Makes the copy of each folder entered and copies its entries into it; stops at the first
// failure.
class TreeCopy final : public folder_walk::Visitor {
  public:
    TreeCopy(const fs::path& to, std::vector<UncopiedEntry>& uncopied, const CopyStopped& stopped)
        : to_(to), uncopied_(uncopied), stopped_(stopped) {}

    std::error_code run(const fs::path& from) {
        UniqueFd source = folder_walk::open_folder(AT_FDCWD, from.c_str());
        if (!source) {
            return errno_error();
        }
        const std::error_code walked = folder_walk::walk(std::move(source), *this, 1);
        if (error_ || walked) {
            return error_ ? error_ : walked;
        }
        return give_mode(target_.get(), levels_.back());
    }

    // Opens the source folder, checking that it still is one.
    UniqueFd open(int parent, const Subfolder& subfolder) override {
        UniqueFd source = folder_walk::open_folder(parent, subfolder.name.c_str());
        if (!source) {
            fail(errno == ENOTDIR || errno == ELOOP
                     ? copy_changed(parent, subfolder.name.c_str(), nullptr)
                     : errno_error());
        }
        return source;
    }

    // Makes the copy of the open folder `source` (with its owner's rights, to be filled), goes
    // into it, and copies every entry but the folders.
    void entered(int source, const Subfolder& self, std::vector<Subfolder>& subfolders) override {
        struct stat source_info, target_info;
        if (fstat(source, &source_info) != 0) {
            return fail(errno_error());
        }
        const mode_t mode = (source_info.st_mode & kPermissionBits) | S_IRWXU;
        const bool root = levels_.empty();
        const int target_parent = root ? AT_FDCWD : target_.get();
        const char* target_name = root ? to_.c_str() : self.name.c_str();
        if (mkdirat(target_parent, target_name, mode) != 0) {
            return fail(errno_error());
        }
        UniqueFd target = folder_walk::open_folder(target_parent, target_name);
        if (!target || fstat(target.get(), &target_info) != 0) {
            return fail(errno_error());
        }
        kept_bits_ |= mode & target_info.st_mode & 0777;
        target_ = std::move(target);
        levels_.push_back({self.name, source_info.st_mode & kPermissionBits,
                           target_info.st_mode & kPermissionBits});
        // One call per entry: its kind is decided once here.
        const std::error_code listed =
            folder_walk::read_entries(source, [&](const char* name, unsigned char type) {
                if (stopped_ && stopped_()) {
                    fail(std::make_error_code(std::errc::operation_canceled));
                    return false;
                }
                std::error_code error;
                NotRegularFile uncopiable = NotRegularFile::other;
                const Kind kind = kind_of_entry(source, name, type, uncopiable, error);
                if (!error) {
                    error = copy_entry(source, name, kind, uncopiable, &subfolders);
                }
                fail(error);
                return !error;
            });
        fail(listed);
    }

    // Another mount is left as an empty folder, as the home would show it without the mount.
    void not_entered(int, const Subfolder& subfolder, std::error_code why) override {
        if (why) {
            return fail(why);
        }
        if (mkdirat(target_.get(), subfolder.name.c_str(), 0700) != 0) {
            return fail(errno_error());
        }
        uncopied_.push_back({relative_path_of(subfolder.name.c_str()), NotRegularFile::directory});
    }

    // The copy of the folder left gets its permission bits now that it is filled.
    void left(int, const Subfolder&) override {
        const Level left = std::move(levels_.back());
        levels_.pop_back();
        UniqueFd target = folder_walk::open_folder(target_.get(), "..");
        if (!target) {
            return fail(errno_error());
        }
        if (const std::error_code error = give_mode(target_.get(), left)) {
            return fail(error);
        }
        target_ = std::move(target);
    }

  private:
    void fail(std::error_code error) {
        if (error && !error_) {
            error_ = error;
            stop();
        }
    }

    // `name` of the source folder `from` into the copy of it, as what it is; a folder is entered
    // later, from `subfolders`.
    std::error_code copy_entry(int from, const char* name, Kind kind, NotRegularFile uncopiable,
                               std::vector<Subfolder>* subfolders) {
        const int to = target_.get();
        switch (kind) {
            case Kind::folder:
                if (subfolders == nullptr) {
                    // A folder again after it failed to open as one: changing as it is copied.
                    return std::make_error_code(std::errc::resource_unavailable_try_again);
                }
                subfolders->push_back({name});
                return {};
            case Kind::file: {
                bool still_file = true;
                const std::error_code error = copy_file(from, to, name, kept_bits_, still_file);
                return still_file ? error : copy_changed(from, name, subfolders);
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
    std::error_code copy_changed(int from, const char* name, std::vector<Subfolder>* subfolders) {
        struct stat info;
        if (fstatat(from, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno_error();
        }
        NotRegularFile uncopiable = NotRegularFile::other;
        const Kind kind = kind_of_mode(info.st_mode, uncopiable);
        if (kind == Kind::file) {
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        }
        return copy_entry(from, name, kind, uncopiable, subfolders);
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

    const fs::path& to_;
    std::vector<UncopiedEntry>& uncopied_;
    const CopyStopped& stopped_;
    std::error_code error_;
    UniqueFd target_;  // the copy of the folder the walk is in
    std::vector<Level> levels_;
    // Permission bits that a folder the copy made kept from its creation mode: the umask (or
    // the default ACL the new folders share) takes none of them from a new file either.
    mode_t kept_bits_ = 0;
};

}  // namespace

std::error_code copy_tree(const fs::path& from, const fs::path& to,
                          std::vector<UncopiedEntry>& uncopied, const CopyStopped& stopped) {
    return TreeCopy(to, uncopied, stopped).run(from);
}

}  // namespace kit
