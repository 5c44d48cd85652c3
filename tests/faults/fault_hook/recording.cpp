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

// Every entry under `home` with the bytes of each file, in name order.
std::vector<std::string> home_contents(const fs::path& home) {
    std::vector<std::string> lines;
    const fs::path root = kit::long_path(home);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Cut by hand: the long form and the narrow code page both get in the way of the
        // library's relative paths and strings on Windows.
        std::string line = kit::path_to_utf8(
            fs::path(entry.path().native().substr(root.native().size() + 1)));
        std::replace(line.begin(), line.end(), '\\', '/');
        if (entry.is_symlink()) {
            line.append(" -> ").append(kit::path_to_utf8(fs::read_symlink(entry.path())));
        } else if (entry.is_regular_file()) {
            std::string bytes;
            if (const std::error_code error = kit::read_file(entry.path(), bytes)) {
                throw std::runtime_error(line + ": " + error.message());
            }
            line.append(" ").append(hex(bytes));
        } else {
            line.append("/");
        }
        lines.push_back(std::move(line));
    }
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
