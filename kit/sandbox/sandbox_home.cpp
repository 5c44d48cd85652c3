#include "kit/sandbox/sandbox_home.hpp"

#include <array>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>

#include "kit/core/case_context.hpp"
#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/files/tree_removal.hpp"

#ifdef _WIN32
#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"
#endif

namespace kit {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxAttempts = 65536;

std::string random_dir_name() {
    // One generator per thread, seeded from the system: no lock and no shared state.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name.push_back(kNameAlphabet[pick(generator)]);
    }
    return name;
}

#ifdef _WIN32
// GetTempPathW takes TMP, then TEMP, and fails when the value with a separator added does not fit
// in MAX_PATH (260 characters with the terminating NUL), as the Win32 documentation allows.
constexpr std::size_t kLongestWindowsTemp = 258;

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}
#endif

// Why the system's temporary directory cannot be had, naming where it was looked for.
std::string unusable_temporary_directory(std::error_code error) {
#ifdef _WIN32
    // The C++ library's own texts for Windows codes are few; the system's say more.
    if (error.category() == std::system_category()) {
        error = win32_error(static_cast<unsigned long>(error.value()));
    }
    std::string text;
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        const std::wstring value = environment_value(name);
        if (value.size() > kLongestWindowsTemp) {
            text.append(text.empty() ? "" : ", ")
                .append(narrow_utf16(name))
                .append(" is ")
                .append(std::to_string(value.size()))
                .append(" characters long");
        }
    }
    if (!text.empty()) {
        return text + "; Windows takes a temporary directory of at most " +
               std::to_string(kLongestWindowsTemp) + " characters: " + error.message();
    }
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        return "the temporary directory: " + error.message();
    }
    return "the temporary directory " + narrow_utf16(std::wstring_view(temp, length)) + ": " +
           error.message();
#else
    // Where std::filesystem::temp_directory_path looks, in its order.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return "the temporary directory " + std::string(value) + " (" + name +
                   "): " + error.message();
        }
    }
    return "the temporary directory /tmp: " + error.message();
#endif
}

// Creates a uniquely named directory under `parent`, never reusing an existing entry.
fs::path create_unique_dir(const fs::path& parent, std::source_location where) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const fs::path candidate = parent / random_dir_name();
        bool created = false;
        const std::error_code error = make_new_directory(candidate, created);
        if (created) {
            return candidate;
        }
        // An existing directory is reported as "not created" without an error.
        if (error && error != std::errc::file_exists) {
            fail_setup("cannot make a home in the temporary directory " + path_to_utf8(parent) +
                           ": " + error.message(),
                       where);
        }
    }
    fail_setup("too many temporary files exist", where);
}

}  // namespace

SandboxHome::SandboxHome(fs::path path) : path_(std::move(path)) {
    if (CaseContext* context = this_case()) {
        context->home_created(path_);
    }
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

SandboxHome::~SandboxHome() {
    release();
}

void SandboxHome::release() noexcept {
    if (path_.empty()) {
        return;
    }
    CaseContext* const context = this_case();
    if (context != nullptr && context->home_released(path_)) {
        path_.clear();  // the case keeps it or removes it when its outcome is known
        return;
    }
    remove_tree(path_);  // a failure to remove is deliberately ignored
    path_.clear();
}

std::string host_settings_text(const fs::path& hook_path) {
    std::string forward = path_to_utf8(hook_path);
    for (char& c : forward) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string text = R"({"env":{"VESK":")";
    text.append(forward);
    text.append(R"(","LIVE":")");
    text.append(forward);
    text.append(R"( live"},"hooks":{}})");
    return text;
}

SandboxHome create_sandbox_home(const fs::path& hook_path, std::source_location where) {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        fail_setup(unusable_temporary_directory(error), where);
    }
    SandboxHome home(create_unique_dir(temp, where));

    const fs::path claude = home.path() / ".claude";
    require(make_directories(claude), where);
    require(write_file(claude / "settings.json", host_settings_text(hook_path)), where);
    require(write_file(claude / "LIVE_AGENT_IDS.json", kLiveAgentIdsText), where);
    return home;
}

SandboxHome create_sandbox_home(std::source_location where) {
    return create_sandbox_home(hook_exe_path(), where);
}

}  // namespace kit
