// The state of a tree as a walk relative to open folders (folder_walk_posix.hpp). Links are read,
// never followed; the root of another mount is marked, and not entered.
//
// Every run pays for two walks of its home, so they make as few system calls as they can: names
// and kinds come from getdents64 itself, a folder or a link needs no stat, an empty file is not
// opened, and a small file is read in one call. The folders on the way down stay open up to a
// depth, so the way back up costs nothing.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kit/files/display_name.hpp"
#include "kit/files/errno_error.hpp"
#include "kit/files/folder_walk_posix.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/platform/unique_fd.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

using tree_state_detail::content_hash;

using folder_walk::Subfolder;

void note_unreadable(TreeState& state, std::error_code error) {
    state.unreadable++;
    state.last_unreadable = error;
}

std::uint64_t modification_time(const struct stat& info) {
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

// The hash of the `size` bytes of the regular file `name` of `folder`, read whole first so that
// the hash never depends on how the reads fell; false when it cannot be read whole, with `error`
// set when it cannot be read at all. Opening never waits, and never follows a link put in the
// file's place.
bool hash_file(int folder, const char* name, std::uint64_t size, std::uint64_t& hash,
               std::error_code& error) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        const UniqueFd file(folder_walk::open_quietly(
            folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) {
            error = errno_error();
            return false;
        }
        for (std::size_t taken = 0; taken < bytes.size();) {
            const ssize_t got = read(file.get(), bytes.data() + taken, bytes.size() - taken);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = errno_error();
            }
            if (got <= 0) {
                return false;  // unreadable, or shorter than it was a moment ago
            }
            taken += static_cast<std::size_t>(got);
        }
    }
    hash = content_hash(bytes);
    return true;
}

// Fills `entry` for the file, link or other entry `name` of `folder`, whose listing calls it
// `type`; what cannot be read of it is marked on it.
void describe(int folder, const char* name, unsigned char type, TreeStateEntry& entry) {
    if (type == DT_LNK) {
        entry.kind = EntryKind::link;
        std::array<char, PATH_MAX> target;
        const ssize_t length = readlinkat(folder, name, target.data(), target.size());
        if (length >= 0 && static_cast<std::size_t>(length) < target.size()) {
            entry.link_target = escape_hook_text({target.data(), static_cast<std::size_t>(length)},
                                                 HookTextForm::one_line);
            return;
        }
        if (length < 0 && errno != EINVAL) {
            entry.unreadable = errno_error();
            return;
        }
        // No longer a link, or a target too long for the buffer: ask what it is.
    }
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.unreadable = errno_error();
        entry.described = false;
        entry.kind = folder_walk::kind_of_type(type);
        return;
    }
    if (S_ISREG(info.st_mode)) {
        entry.kind = EntryKind::file;
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entry.hashed = entry.size <= kTreeStateHashedSize &&
                       hash_file(folder, name, entry.size, entry.content, entry.unreadable);
        if (!entry.hashed) {
            entry.content = modification_time(info);
        }
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = EntryKind::directory;
    } else if (S_ISLNK(info.st_mode)) {
        entry.kind = EntryKind::link;
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = readlinkat(folder, name, target.data(), target.size());
        if (length < 0) {
            entry.unreadable = errno_error();
        } else {
            target.resize(static_cast<std::size_t>(length));
            entry.link_target = escape_hook_text(target, HookTextForm::one_line);
        }
    } else {
        entry.kind = EntryKind::other;
    }
}

// Adds the entries of each folder entered to the state, and marks the subfolders that are the
// roots of other mounts.
class StateWalk final : public folder_walk::Visitor {
  public:
    StateWalk(std::size_t root_length, std::size_t entry_limit, TreeState& state)
        : entry_limit_(entry_limit), state_(state), lengths_{root_length} {
        state_.longest_path = root_length;
    }

    UniqueFd open(int parent, const Subfolder& subfolder) override {
        UniqueFd folder = folder_walk::open_folder(parent, subfolder.name.c_str(), true);
        if (!folder) {
            state_.entries[subfolder.tag].unreadable = errno_error();
        }
        return folder;
    }

    void entered(int folder, const Subfolder& self, std::vector<Subfolder>& subfolders) override {
        const bool root = self.name.empty();
        // Its path below the root; empty for the root.
        const std::string text = root ? "" : state_.entries[self.tag].path;
        if (!root) {
            lengths_.push_back(lengths_.back() + 1 + self.name.size());
        }
        const std::error_code error =
            folder_walk::read_entries(folder, [&](const char* name, unsigned char type) {
                if (state_.entries.size() == entry_limit_) {
                    state_.over_limit = true;
                    stop();
                    return false;
                }
                state_.longest_path =
                    std::max(state_.longest_path, lengths_.back() + 1 + std::strlen(name));
                TreeStateEntry entry;
                entry.path = text.empty() ? display_name(name) : text + "/" + display_name(name);
                if (type == DT_DIR) {
                    entry.kind = EntryKind::directory;
                } else {
                    describe(folder, name, type, entry);
                }
                if (entry.kind == EntryKind::directory && !entry.unreadable) {
                    subfolders.push_back({name, state_.entries.size()});
                }
                state_.entries.push_back(std::move(entry));
                return true;
            });
        if (!error) {
            return;
        }
        // What it holds is not all there: nothing in it can be compared.
        if (root) {
            note_unreadable(state_, error);
        } else {
            state_.entries[self.tag].unreadable = error;
        }
    }

    void not_entered(int, const Subfolder& subfolder, std::error_code why) override {
        if (why) {
            state_.entries[subfolder.tag].unreadable = why;
        } else {
            state_.entries[subfolder.tag].other_mount = true;
        }
    }

    void left(int, const Subfolder&) override { lengths_.pop_back(); }

  private:
    std::size_t entry_limit_;
    TreeState& state_;
    std::vector<std::size_t> lengths_;  // of the paths of the folders on the way down
};

}  // namespace

TreeState take_tree_state(const fs::path& root, std::size_t entry_limit) {
    TreeState state;
    UniqueFd folder = folder_walk::open_folder(AT_FDCWD, root.c_str(), true);
    if (!folder) {
        state.error = errno_error();
        struct stat info;
        state.root_is_link = lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        return state;
    }
    StateWalk walk(root.native().size(), entry_limit, state);
    if (const std::error_code error =
            folder_walk::walk(std::move(folder), walk, folder_walk::kManyOpenLevels)) {
        note_unreadable(state, error);
    }
    tree_state_detail::sort_entries(state);
    return state;
}

}  // namespace kit
