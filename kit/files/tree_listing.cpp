#include "kit/files/tree_listing.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "kit/files/path_text.hpp"

namespace kit {
namespace {

constexpr std::size_t kListingLimit = 200;

}  // namespace

std::string list_tree(const std::filesystem::path& home) {
    std::string out;
    namespace fs = std::filesystem;
    out.append("sandbox ").append(path_to_utf8(home)).append(":\n");
    std::error_code error;
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error);
    std::vector<std::string> lines;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (lines.size() == kListingLimit) {
            lines.emplace_back("... (listing cut)");
            break;
        }
        std::string line = path_to_utf8(it->path().lexically_relative(home).generic_string());
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            line.append("/");
        } else {
            const auto size = it->file_size(ignored);
            line.append("  ").append(ignored ? "?" : std::to_string(size)).append(" bytes");
        }
        lines.push_back(std::move(line));
    }
    if (error) {
        lines.push_back("(listing stopped: " + error.message() + ")");
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) {
        out.append("    ").append(line).append("\n");
    }
    return out;
}

}  // namespace kit
