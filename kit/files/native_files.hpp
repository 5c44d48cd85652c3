// The platform's own file calls, at any path length: every file operation of the kit goes through
// this layer. On Windows it works on extended-length paths ("\\?\C:\..."), which the 260-character
// limit does not apply to; elsewhere on the paths as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kit {

// The form of `path` that the platform's file calls accept at any length. On Windows the
// extended-length form of the absolute, normalised path ("\\?\C:\...", "\\?\UNC\server\share\...");
// elsewhere `path` itself. Only for the kit's own calls: hooks are given the plain form.
std::filesystem::path long_path(const std::filesystem::path& path);

// `name` as UTF-8, or nothing when it has no UTF-8 form (on Windows, a name with an unpaired
// surrogate). Names elsewhere are bytes and are returned as they are.
std::optional<std::string> name_to_utf8(const std::filesystem::path& name);

// What a directory entry is, links never followed.
enum class EntryKind { file, directory, link, other };

struct DirectoryEntry {
    std::filesystem::path name;  // the name inside its directory
    EntryKind kind = EntryKind::other;
};

// Called before each read of a directory with the read's number (from 0); an error it returns is
// reported as that read's failure instead of reading. Lets the self-tests fail a read at will.
using ReadFault = std::function<std::error_code(std::size_t read_number)>;

// Lists one directory, without "." and "..", in the order the file system gives.
class DirectoryReader {
  public:
    enum class Result {
        entry,       // `entry` holds the next entry
        unreadable,  // this entry could not be read (`error` says why); the listing goes on
        end,  // no more entries; `error` is set when reads kept failing and the listing gave up
    };

    // Opens `dir` for listing; `error` says why it could not be opened.
    DirectoryReader(const std::filesystem::path& dir, std::error_code& error, ReadFault fault = {});
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    Result next(DirectoryEntry& entry, std::error_code& error);

    // Failed reads in a row after which a listing gives up, so that a read that fails every time
    // cannot keep a caller in its loop.
    static constexpr int kFailuresInARowLimit = 16;

  private:
    // One read from the platform, without the fault and the give-up rule (one per platform).
    Result read(DirectoryEntry& entry, std::error_code& error);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    ReadFault fault_;
    std::size_t reads_ = 0;
    int failures_in_a_row_ = 0;
};

// Reads `reader` to its end: `on_entry` with each entry until it returns false, `on_unreadable`
// with the error of each entry that could not be read and with the one the listing gave up on.
void read_entries(DirectoryReader& reader,
                  const std::function<bool(const DirectoryEntry&)>& on_entry,
                  const std::function<void(const std::error_code&)>& on_unreadable);

// What `path` itself is, links not followed; nothing when it cannot be told.
std::optional<EntryKind> entry_kind(const std::filesystem::path& path);

// Removes a file or a link (the link, never its target).
std::error_code remove_file_or_link(const std::filesystem::path& path);

// Removes an empty directory.
std::error_code remove_empty_directory(const std::filesystem::path& path);

// Reads all of the regular file `path`, links followed. Opening never waits, whatever the entry
// is; one that is not a regular file (a FIFO, a socket, a device, a directory) is refused with a
// `not_regular_file_category` error that says what it is. The file is never inherited by a child.
std::error_code read_regular_file(const std::filesystem::path& path, std::string& bytes);

// Creates the regular file `path` or replaces all of its content with `bytes`, on the same terms.
std::error_code write_regular_file(const std::filesystem::path& path, std::string_view bytes);

// Nothing when `path` is a regular file or does not exist; what it is otherwise, links followed.
std::error_code regular_file_or_absent(const std::filesystem::path& path);

// The target of the link `path` as UTF-8, as the link holds it (not resolved).
std::error_code read_link_target(const std::filesystem::path& path, std::string& target);

}  // namespace kit
