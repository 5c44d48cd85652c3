#include "tests/faults/fault_hook/recording.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"

namespace fault_hook {
namespace fs = std::filesystem;
namespace {

// A variable's value as UTF-8, whatever the code page.
std::optional<std::string> variable(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name = fs::path(name).wstring();
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return kit::path_to_utf8(fs::path(value));
#else
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
#endif
}

std::string hex(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

// Every entry under `dir` (shown as `shown`) with the bytes of each file, through the kit's own
// listing: the library's directory iterator misreads folders near Windows' 260-character limit.
void list_into(const fs::path& dir, const std::string& shown, std::vector<std::string>& lines) {
    std::error_code error;
    kit::DirectoryReader reader(dir, error);
    kit::DirectoryEntry entry;
    while (!error && reader.next(entry, error) == kit::DirectoryReader::Result::entry) {
        const fs::path path = dir / entry.name;
        std::string line = shown + kit::name_to_utf8(entry.name).value_or("?");
        if (entry.kind == kit::EntryKind::directory) {
            lines.push_back(line + "/");
            list_into(path, line + "/", lines);
        } else if (entry.kind == kit::EntryKind::file) {
            std::string bytes;
            error = kit::read_file(path, bytes);
            lines.push_back(line + " " + hex(bytes));
        } else {
            std::string target;
            error = kit::read_link_target(path, target);
            lines.push_back(line + " -> " + target);
        }
    }
    if (error) {
        throw std::runtime_error(kit::path_to_utf8(dir) + ": " + error.message());
    }
}

std::vector<std::string> home_contents(const fs::path& home) {
    std::vector<std::string> lines;
    list_into(home, "", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

void record_call(const HookCall& call) {
    const std::optional<std::string> record = variable("HOOK_RECORD");
    if (!record) {
        return;
    }
    std::string text = "call\n";
    for (const std::string& arg : call.args) {
        text.append("arg ").append(arg).append("\n");
    }
    for (const char* name : {"HOME", "USERPROFILE", "KVT_HOME", "VESK_SESSION_ID"}) {
        text.append("env ").append(name).append("=");
        text.append(variable(name).value_or("(unset)")).append("\n");
    }
    text.append("stdin ").append(hex(call.input)).append("\n");
    if (const std::optional<std::string> home = variable("HOME")) {
        for (const std::string& line : home_contents(kit::utf8_to_path(*home))) {
            text.append("home ").append(line).append("\n");
        }
    }
    std::ofstream out(kit::long_path(kit::utf8_to_path(*record)), std::ios::binary | std::ios::app);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot append to " + *record);
    }
}

}  // namespace fault_hook
