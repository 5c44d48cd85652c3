// A name in a tree as the reports show it, the same in a listing and in the changes of a run.
#pragma once

#include <filesystem>
#include <string>

namespace kit {

// `name` escaped on one line (see escape_hook_text): no character in it can start a line of the
// report or act on a terminal.
std::string display_name(const std::filesystem::path& name);

}  // namespace kit
