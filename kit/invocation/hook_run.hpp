// Running the hook executable the way the assistant host does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace kit {

// What one run of the hook executable yielded. Both texts are the captured bytes decoded as UTF-8,
// each ill-formed subsequence replaced by U+FFFD.
struct HookRun {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
};

// The JSON events written to standard input: {"session_id":...}, and for hook-idle also
// "hook_event_name":"Stop", compact and in this order.
std::string hook_check_payload(std::string_view session_id);
std::string hook_idle_payload(std::string_view session_id);

// One hook executable, and the three ways the host runs it. Every run sets HOME, USERPROFILE and
// KVT_HOME (home/.kvt) over the inherited environment; the two hook runs add VESK_SESSION_ID. A
// run stops the case only when the child cannot be started, fed or collected, or when it does not
// finish within the case's limits (RunLimits; the defaults outside a case), in which case the
// hook and the processes it started are killed first.
class HookExecutable {
  public:
    explicit HookExecutable(std::filesystem::path program) : program_(std::move(program)) {}

    HookRun run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                           std::source_location where = std::source_location::current()) const;
    HookRun run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                          std::source_location where = std::source_location::current()) const;
    HookRun run_deliver(const std::filesystem::path& home, std::string_view agent_id,
                        std::string_view sender, std::string_view message,
                        std::source_location where = std::source_location::current()) const;

    const std::filesystem::path& program() const { return program_; }

  private:
    std::filesystem::path program_;
};

// The same runs of the hook executable this program was built to check.
HookRun run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                       std::source_location where = std::source_location::current());
HookRun run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                      std::source_location where = std::source_location::current());
HookRun run_deliver(const std::filesystem::path& home, std::string_view agent_id,
                    std::string_view sender, std::string_view message,
                    std::source_location where = std::source_location::current());

}  // namespace kit
