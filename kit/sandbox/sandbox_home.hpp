// The throw-away home directory of one case.
#pragma once

#include <filesystem>
#include <memory>
#include <source_location>
#include <string>

namespace kit {

class CaseHomes;

// One temporary directory, in use for as long as this lives. Its owner (CaseHomes: the case's, or
// one of its own outside a case) removes it, with everything in it and beside it, when this lets
// go, unless the case holds its homes for --keep_sandbox. Move-only; a moved-from value holds
// nothing.
class SandboxHome {
  public:
    SandboxHome() = default;
    explicit SandboxHome(std::filesystem::path path);
    SandboxHome(SandboxHome&& other) noexcept;
    SandboxHome& operator=(SandboxHome&& other) noexcept;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    ~SandboxHome();

    const std::filesystem::path& path() const { return path_; }

  private:
    void release() noexcept;
    std::filesystem::path path_;
    std::shared_ptr<CaseHomes> owner_;
};

// Makes a fresh directory ".tmpXXXXXX" under the system's temporary directory with the host
// settings for `hook_path` in ".claude"; its path is absolute, even when the temporary directory
// is given as a relative one. Stops the case when any step fails.
SandboxHome create_sandbox_home(const std::filesystem::path& hook_path,
                                std::source_location where = std::source_location::current());

// The same for the hook executable this program was built to check.
SandboxHome create_sandbox_home(std::source_location where = std::source_location::current());

// The text of ".claude/settings.json" for `hook_path`.
std::string host_settings_text(const std::filesystem::path& hook_path);

inline constexpr std::string_view kLiveAgentIdsText = R"({"ids":[],"last_used":""})";

}  // namespace kit
