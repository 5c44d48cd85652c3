#include "kit/files/tree_listing.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "kit/files/display_name.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

// Windows' MAX_PATH, the terminating NUL included: a path this long or longer needs the
// extended-length form, and a hook that does not use it fails on it.
constexpr std::size_t kClassicPathLimit = 260;

// The target of the link `path` as the report shows it, or why it cannot be read.
std::string display_link_target(const fs::path& path) {
    std::string target;
    const std::error_code error = read_link_target(path, target);
    return error ? "(target unreadable: " + error.message() + ")"
                 : escape_hook_text(target, HookTextForm::one_line);
}

struct Listing {
    std::vector<std::string> lines;
    std::vector<std::string> notes;  // shown after the sorted lines
    std::size_t unreadable = 0;
    std::error_code last_unreadable;
    bool cut = false;
    std::size_t longest_path = 0;  // in the platform's characters, the root's own included
};

std::string entry_line(const fs::path& path, const DirectoryEntry& entry, const std::string& text) {
    std::string line = text;
    switch (entry.kind) {
        case EntryKind::directory:
            line.append("/");
            break;
        case EntryKind::link:
            line.append(" -> ").append(display_link_target(path));
            break;
        case EntryKind::file: {
            std::error_code error;
            const auto size = fs::file_size(long_path(path), error);
            line.append("  ").append(error ? "?" : std::to_string(size)).append(" bytes");
            break;
        }
        case EntryKind::other:
            line.append("  (not a file, directory or link)");
            break;
    }
    return line;
}

struct Subdirectory {
    fs::path path;
    std::string text;
    std::size_t line;  // its own line in the listing, which says so when it cannot be listed
};

// Lists `dir` (shown as `text`, empty for the root, on line `line`) and what lies below it, depth
// first.
void list_directory(const fs::path& dir, const std::string& text, std::size_t line,
                    Listing& listing) {
    std::vector<Subdirectory> subdirectories;
    {
        std::error_code error;
        DirectoryReader reader(dir, error);
        if (error) {
            if (text.empty()) {
                listing.notes.push_back("(listing stopped: " + error.message() + ")");
            } else {
                listing.lines[line].append(" (cannot list: " + error.message() + ")");
            }
            return;
        }
        const auto on_entry = [&](const DirectoryEntry& entry) {
            if (listing.lines.size() == kTreeListingLimit) {
                listing.cut = true;
                return false;
            }
            const fs::path path = dir / entry.name;
            listing.longest_path = std::max(listing.longest_path, path.native().size());
            const std::string entry_text =
                text.empty() ? display_name(entry.name) : text + "/" + display_name(entry.name);
            listing.lines.push_back(entry_line(path, entry, entry_text));
            if (entry.kind == EntryKind::directory) {
                subdirectories.push_back({path, entry_text, listing.lines.size() - 1});
            }
            return true;
        };
        read_entries(reader, on_entry, [&](const std::error_code& unreadable) {
            listing.unreadable++;
            listing.last_unreadable = unreadable;
        });
    }  // the folder is closed before descending, so depth costs no open handles
    for (const Subdirectory& subdirectory : subdirectories) {
        if (listing.cut) {
            return;
        }
        list_directory(subdirectory.path, subdirectory.text, subdirectory.line, listing);
    }
}

}  // namespace

std::string list_tree(const fs::path& root) {
    std::string out = "sandbox " + path_to_utf8(root);
    // What a link in the home's place leads to belongs to someone else: it is named, not listed.
    if (entry_kind(root) == EntryKind::link) {
        return out.append(" (the home is a link to ")
            .append(display_link_target(root))
            .append(", not followed):\n");
    }
    Listing listing;
    listing.longest_path = root.native().size();
    list_directory(root, "", 0, listing);

    if (listing.longest_path >= kClassicPathLimit) {
        out.append(" (").append(std::to_string(root.native().size())).append(" characters");
        if (listing.longest_path > root.native().size()) {
            out.append(", the longest path in it ")
                .append(std::to_string(listing.longest_path))
                .append(" characters");
        }
        out.append(")");
    }
    out.append(":\n");
    std::sort(listing.lines.begin(), listing.lines.end());
    if (listing.cut) {
        listing.notes.push_back("... (listing cut after " + std::to_string(kTreeListingLimit) +
                                " entries)");
    }
    if (listing.unreadable != 0) {
        std::string note = "(";
        note.append(std::to_string(listing.unreadable))
            .append(" entries could not be read: ")
            .append(listing.last_unreadable.message())
            .append(")");
        listing.notes.push_back(std::move(note));
    }
    for (const auto& line : listing.lines) {
        out.append("    ").append(line).append("\n");
    }
    for (const auto& note : listing.notes) {
        out.append("    ").append(note).append("\n");
    }
    return out;
}

}  // namespace kit
