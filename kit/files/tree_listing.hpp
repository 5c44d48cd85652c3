// A directory tree as text, for the report of a failed case.
#pragma once

#include <filesystem>
#include <string>

namespace kit {

// "sandbox <root>:" and one indented line per entry below `root`, sorted: directories end in
// "/", files show their size. Never fails: a listing that stops early says so.
std::string list_tree(const std::filesystem::path& root);

}  // namespace kit
