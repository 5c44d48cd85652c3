// What a tree holds at one moment, bounded, so that two such states taken around a run of the
// hook tell what the run did to its home (tree_changes.hpp). One walk per platform
// (tree_state_posix.cpp, tree_state_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/files/native_files.hpp"

namespace kit {

// A walk stops past this many entries: a hostile home must not make every run pay for a
// listing of its own making.
inline constexpr std::size_t kTreeStateEntryLimit = 10000;

// Files up to this size are told apart by their content; larger ones by size and modification
// time, so that a run's cost does not grow with the size of a file the hook wrote.
inline constexpr std::uint64_t kTreeStateHashedSize = std::uint64_t{64} << 10;

struct TreeStateEntry {
    // The path below the root, "/"-separated, each name escaped as a report shows it
    // (escape_hook_text, on one line), so that entries sort and compare as the report shows them.
    std::string path;
    EntryKind kind = EntryKind::other;
    bool other_mount = false;  // a folder that is the root of another mount: never entered
    std::uint64_t size = 0;    // of a file
    // Of a file: a hash of its content up to kTreeStateHashedSize, else its modification time.
    std::uint64_t content = 0;
    bool hashed = false;
    std::string link_target;  // of a link, escaped as `path` is
    // Why what the entry holds could not be read (a folder's entries, a file's bytes, a link's
    // target), or what it is: then nothing is known of it, nor of anything below it.
    std::error_code unreadable;
    bool described = true;  // false when not even its size could be asked for
};

struct TreeState {
    std::vector<TreeStateEntry> entries;  // sorted by path
    bool root_is_link = false;            // the root was a link; nothing was listed
    std::error_code error;                // why the root could not be listed
    bool over_limit = false;              // more than the limit; `entries` is not all there is
    // Failures of the walk that belong to no entry (the root's own listing, the way back up from
    // a folder), after which `entries` may not be all there is.
    std::size_t unreadable = 0;
    std::error_code last_unreadable;
    // The length of the longest path listed, in the platform's characters, the root's included.
    std::size_t longest_path = 0;
};

// The state of the tree at `root`, links never followed, no other mount entered; stops after
// `entry_limit` entries. Never fails: what went wrong is in the result.
TreeState take_tree_state(const std::filesystem::path& root,
                          std::size_t entry_limit = kTreeStateEntryLimit);

// Pieces both walks share.
namespace tree_state_detail {

// A hash of a small file's whole content, enough to tell a changed file from an unchanged one
// within one run of the program: the standard library's hash of the bytes, which takes them a
// word at a time (a byte-at-a-time hash was most of a walk's time).
inline std::uint64_t content_hash(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

// Sorts the entries by path, as TreeState keeps them.
void sort_entries(TreeState& state);

}  // namespace tree_state_detail

}  // namespace kit
