/*
 * Compares a received text with its approved file and, on a mismatch, saves the received text and
 * returns a failure with a unified diff. With HOOK_CHAIN_APPROVE set to "1" it writes the approved
 * file instead of judging the text. The diff splits both texts into lines, finds an edit script
 * through a table of common subsequence lengths, and groups its changes into hunks. Texts with too
 * many line pairs for that table get only their first difference.
 */
#include "tests/approved/approval.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"

namespace approved_test {
namespace {

namespace fs = std::filesystem;

// Unchanged lines shown on each side of a change. Two changes with up to 6 unchanged lines between
// them share a hunk; with 7 they get one each.
constexpr std::size_t kContext = 3;
// Beyond this many line pairs the diff would take too long to find; the first difference is
// shown instead.
constexpr std::size_t kMostLinePairs = std::size_t{4} << 20;
// Counted over all hunks together, without their "@@" headers.
constexpr std::size_t kMostDiffLines = 300;

// Only the exact value "1" approves; an unset variable, "0" or "true" leaves the comparison on.
bool approving() {
    const char* value = std::getenv("HOOK_CHAIN_APPROVE");
    return value != nullptr && std::string_view(value) == "1";
}

// The lines of `text`, a last one without its line feed marked so.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The marker is part of the line itself, so "a" and "a\n" compare as different lines
            // and the diff shows why. An empty text has no lines at all, and so no marker.
            lines.push_back(std::string(text.substr(start)) + "\n\\ No newline at end of file");
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A line as a terminal can show it: control characters but the marker's line feed as \xNN.
std::string shown(const std::string& line) {
    std::string text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // A carriage return comes out as \x0d, which makes a difference in line endings visible.
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

struct DiffLine {
    char kind;             // ' ', '-' or '+'
    std::size_t old_line;  // 0-based, in the approved text; for '+', the next old line
    std::size_t new_line;  // the same in the received text
    // Points into one of the vectors given to `edit_script`, which must outlive the script and
    // stay unmodified.
    const std::string* text;
};

// The edit script of a longest common subsequence of lines.
std::vector<DiffLine> edit_script(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
    const std::size_t n = a.size(), m = b.size();
    // The extra row and column stand for an exhausted text and stay 0. Filling runs from the end
    // backwards because each cell needs its neighbours at i + 1 and j + 1.
    std::vector<std::size_t> common((n + 1) * (m + 1), 0);  // of a[i..] and b[j..]
    const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[at(i, j)] = a[i] == b[j] ? common[at(i + 1, j + 1)] + 1
                                            : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
    }
    std::vector<DiffLine> script;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            // A braced list is evaluated left to right, so `i` has already advanced when the
            // pointer is taken, hence `i - 1`.
            script.push_back({' ', i++, j++, &a[i - 1]});
        } else if (j == m || (i < n && common[at(i + 1, j)] >= common[at(i, j + 1)])) {
            script.push_back({'-', i++, j, &a[i - 1]});
        } else {
            script.push_back({'+', i, j++, &b[j - 1]});
        }
    }
    return script;
}

// `first` is 0-based: (4, 2) gives "5,2", while (0, 0), an empty text, gives "0,0".
std::string hunk_range(std::size_t first, std::size_t count) {
    // As diff -u numbers them: an empty range names the line before it.
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// Takes lists that differ, so the loop stops at an unequal line or where the shorter list ends;
// that side then shows "(end of text)".
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t line = 0;
    while (line < a.size() && line < b.size() && a[line] == b[line]) {
        ++line;
    }
    const auto side = [line](const std::vector<std::string>& lines) {
        return line < lines.size() ? shown(lines[line]) : std::string("(end of text)");
    };
    return "first difference at line " + std::to_string(line + 1) + ":\n-" + side(a) + "\n+" +
           side(b) + "\n";
}

}  // namespace

ApprovalFiles approval_files(std::string_view name) {
    const fs::path approved_dir = kit::utf8_to_path(APPROVED_DIR);
    const std::string base(name);
    return {approved_dir / (base + ".approved.txt"),
            approved_dir / (base + ".windows.approved.txt"),
            kit::utf8_to_path(RECEIVED_DIR) / (base + ".received.txt")};
}

std::string unified_diff(std::string_view approved, std::string_view received) {
    const std::vector<std::string> a = lines_of(approved), b = lines_of(received);
    if (a == b) {
        return {};
    }
    // 2048 lines against 2048 are exactly the limit and still get a full diff. The table holds one
    // `std::size_t` per pair, about 32 MiB at that size where the type has 8 bytes.
    if (a.size() * b.size() > kMostLinePairs) {
        return first_difference(a, b);
    }
    const std::vector<DiffLine> script = edit_script(a, b);
    std::string diff = "--- approved\n+++ received\n";
    std::size_t shown_lines = 0;
    std::size_t next = 0;
    while (next < script.size()) {
        // A hunk: the next change, with its context, and every change whose context touches it.
        std::size_t first = next;
        while (first < script.size() && script[first].kind == ' ') {
            ++first;
        }
        if (first == script.size()) {
            break;
        }
        // This cannot reach back into the previous hunk: that one ended 3 lines after its last
        // change, and at least 7 unchanged lines separate the two changes.
        const std::size_t begin = first >= kContext ? first - kContext : 0;
        std::size_t end = first;
        for (std::size_t unchanged = 0; end < script.size() && unchanged <= 2 * kContext; ++end) {
            unchanged = script[end].kind == ' ' ? unchanged + 1 : 0;
        }
        // `end` passed up to 2 * kContext + 1 unchanged lines after the last change; keep kContext.
        std::size_t last = end;
        while (last > first && script[last - 1].kind == ' ') {
            --last;
        }
        end = std::min(script.size(), last + kContext);
        std::size_t old_count = 0, new_count = 0;
        for (std::size_t k = begin; k < end; ++k) {
            // Context lines count on both sides, removed lines only on the old one and added lines
            // only on the new one.
            old_count += script[k].kind != '+';
            new_count += script[k].kind != '-';
        }
        diff += "@@ -" + hunk_range(script[begin].old_line, old_count) + " +" +
                hunk_range(script[begin].new_line, new_count) + " @@\n";
        for (std::size_t k = begin; k < end; ++k) {
            if (++shown_lines > kMostDiffLines) {
                return diff + "(the diff goes on)\n";
            }
            diff += script[k].kind + shown(*script[k].text) + "\n";
        }
        next = end;
    }
    return diff;
}

testing::AssertionResult matches_approved(std::string_view name, std::string_view received) {
    const ApprovalFiles files = approval_files(name);
#ifdef _WIN32
    // A Windows file, where one exists, takes precedence over the shared one for the comparison.
    const bool own_file = kit::path_exists(files.windows_approved);
#else
    const bool own_file = false;
#endif
    const fs::path& approved = own_file ? files.windows_approved : files.approved;
    std::string expected;
    const std::error_code unread = kit::read_file(approved, expected);
    std::error_code ignored;
    // Done before any outcome is known, so that a received file left afterwards belongs to this
    // call and not to an earlier one.
    fs::remove(files.received, ignored);  // of an earlier mismatch

    // Approving ignores `unread`, which lets a new name get its first approved file.
    if (approving()) {
#ifdef _WIN32
        std::string shared;
        if (!kit::read_file(files.approved, shared) && shared == received) {
            fs::remove(files.windows_approved, ignored);  // the shared file holds it
            return testing::AssertionSuccess();
        }
        // A text that differs from the shared file goes to the Windows file, leaving the shared
        // one as it is for the other platforms.
        const fs::path& target = files.windows_approved;
#else
        const fs::path& target = files.approved;
#endif
        if (const std::error_code error = kit::write_file(target, received)) {
            return testing::AssertionFailure()
                   << "cannot write " << kit::path_to_utf8(target) << ": " << error.message();
        }
        return testing::AssertionSuccess();
    }

    // A file that could not be read fails even when `received` is empty, so a missing approval
    // cannot pass as an approved empty text.
    if (!unread && expected == received) {
        return testing::AssertionSuccess();
    }
    // The error can be ignored because a folder that is still missing makes the write below fail,
    // and that failure is reported.
    fs::create_directories(files.received.parent_path(), ignored);
    const std::error_code unwritten = kit::write_file(files.received, received);
    testing::AssertionResult failure = testing::AssertionFailure();
    if (unread) {
        failure << "no approved file " << kit::path_to_utf8(approved) << " (" << unread.message()
                << ")\n";
    } else {
        failure << name << " differs from " << kit::path_to_utf8(approved) << ":\n"
                << unified_diff(expected, received);
    }
    if (unwritten) {
        failure << "cannot write " << kit::path_to_utf8(files.received) << ": "
                << unwritten.message() << "\n";
    } else {
        failure << "received: " << kit::path_to_utf8(files.received) << "\n";
    }
    return failure << "if the change is meant, approve it: scripts/approve-outputs [preset]";
}

}  // namespace approved_test
