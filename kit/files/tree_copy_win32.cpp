// A copy by path on Windows, every call on the extended-length form ("\\?\C:\..."), which reaches
// 32 767 characters. The recursion goes one frame per level, at most about 16 000 levels within
// that limit. Files go through CopyFileW, whose handles no child inherits; nothing here asks it
// to keep a sparse file's holes.
#include "kit/files/native_files.hpp"
#include "kit/files/tree_copy.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

class TreeCopy {
  public:
    TreeCopy(std::vector<UncopiedEntry>& uncopied, const CopyStopped& stopped)
        : uncopied_(uncopied), stopped_(stopped) {}

    std::error_code copy_folder(const fs::path& from, const fs::path& to,
                                const fs::path& relative) {
        if (!CreateDirectoryW(long_path(to).c_str(), nullptr)) {
            return last_win32_error();
        }
        std::error_code error;
        DirectoryReader reader(from, error);
        if (error) {
            return error;
        }
        DirectoryEntry entry;
        for (;;) {
            switch (reader.next(entry, error)) {
                case DirectoryReader::Result::end:
                case DirectoryReader::Result::unreadable:
                    return error;
                case DirectoryReader::Result::entry:
                    break;
            }
            if (stopped_ && stopped_()) {
                return std::make_error_code(std::errc::operation_canceled);
            }
            if (const std::error_code failed = copy_entry(from / entry.name, to / entry.name,
                                                          relative / entry.name, entry.kind)) {
                return failed;
            }
        }
    }

  private:
    // One call per entry of a folder, with the listing's word for its kind.
    std::error_code copy_entry(const fs::path& source, const fs::path& target,
                               const fs::path& relative, EntryKind kind) {
        std::error_code error;
        switch (kind) {
            case EntryKind::directory:
                // Checked against the entry itself before descending: a link taken for a
                // directory would copy what it points to, outside the tree.
                if (entry_kind(source) != EntryKind::directory) {
                    return win32_error(ERROR_DIRECTORY);
                }
                return copy_folder(source, target, relative);
            case EntryKind::file:
                return CopyFileW(long_path(source).c_str(), long_path(target).c_str(), TRUE)
                           ? std::error_code()
                           : last_win32_error();
            case EntryKind::link:
                fs::copy_symlink(long_path(source), long_path(target), error);
                return error;
            case EntryKind::other:
                break;
        }
        uncopied_.push_back({relative, NotRegularFile::other});
        return {};
    }

    std::vector<UncopiedEntry>& uncopied_;
    const CopyStopped& stopped_;
};

}  // namespace

std::error_code copy_tree(const fs::path& from, const fs::path& to,
                          std::vector<UncopiedEntry>& uncopied, const CopyStopped& stopped) {
    return TreeCopy(uncopied, stopped).copy_folder(from, to, {});
}

}  // namespace kit
