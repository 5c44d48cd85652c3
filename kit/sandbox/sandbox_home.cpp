#include "kit/sandbox/sandbox_home.hpp"

#include <array>
#include <random>
#include <string_view>
#include <system_error>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/case_homes.hpp"
#include "kit/sandbox/temporary_directory_error.hpp"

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
    CaseHomes* const case_homes = this_case_homes();
    owner_ = case_homes != nullptr ? case_homes->shared_from_this() : std::make_shared<CaseHomes>();
    owner_->adopt(path_);
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept
    : path_(std::move(other.path_)), owner_(std::move(other.owner_)) {
    other.path_.clear();
}

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        owner_ = std::move(other.owner_);
        other.path_.clear();
    }
    return *this;
}

SandboxHome::~SandboxHome() {
    release();
}

void SandboxHome::release() noexcept {
    if (owner_ != nullptr) {
        owner_->release(path_);  // a failure to remove is deliberately ignored
    }
    path_.clear();
    owner_.reset();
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
    // A home is handed to the hook, and named in the removal command that is printed, as an
    // absolute path: a relative TMPDIR would name another folder from anywhere else.
    fs::path temp = fs::temp_directory_path(error);
    if (!error) {
        temp = fs::absolute(temp, error);
    }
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
