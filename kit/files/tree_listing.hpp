// A directory tree as text, for the report of a failed case.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kit {

// At most this many entries are listed; a tree with more says so at the end.
inline constexpr std::size_t kTreeListingLimit = 200;

// "sandbox <root>:" and one indented line per entry below `root`, sorted: directories end in
// "/", files show their size, links show their target ("name -> target") and are never followed,
// and the root of another mount is named and not entered.
// Names and targets are the hook's text, escaped on one line (see escape_hook_text), so that
// none can start a line of the report or act on a terminal. A `root` that is itself a link is
// named with its target in the first line, and nothing below it is listed.
// Once a listed path reaches the classic 260-character limit of Windows, the header gives the
// root's length and the longest path's, so that a hook failing on long paths can be told.
// Notes on a listing cut short or an entry that could not be read come last. Never fails.
std::string list_tree(const std::filesystem::path& root);

}  // namespace kit
