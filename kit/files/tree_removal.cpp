// What both platforms' removals share: how an entry left in place is told.
#include "kit/files/tree_removal.hpp"

#include <cstdio>
#include <string>

#include "kit/files/path_text.hpp"

namespace kit {

std::string left_entry_line(const std::filesystem::path& path, std::string_view why) {
    return "not removed: " + path_to_utf8(path) + " is " + std::string(why);
}

std::error_code remove_tree(const std::filesystem::path& path) {
    return remove_tree(path, [](const std::filesystem::path& left, std::string_view why) {
        // One write per line, so that lines of cases removing their homes at once never mix.
        const std::string line = left_entry_line(left, why) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    });
}

}  // namespace kit
