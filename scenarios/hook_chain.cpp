#include "scenarios/hook_chain.hpp"

#include <filesystem>
#include <source_location>

#include "kit/core/checks.hpp"
#include "kit/files/file_io.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/perch/inbox.hpp"
#include "kit/perch/perch.hpp"
#include "kit/sandbox/home_file.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"
#include "kit/text/utf8.hpp"

namespace scenarios {
namespace fs = std::filesystem;
using namespace kit;

// Defines the case `name` together with the place of that definition, on the same line, for the
// table to give the reports: a report points at the case, not at the runner that ran it.
#define HOOK_CHAIN_CASE(name)                                                           \
    constexpr std::source_location name##_definition = std::source_location::current(); \
    void name()

HOOK_CHAIN_CASE(hook_check_no_messages_returns_empty) {
    const SandboxHome home = create_sandbox_home();
    create_perch(home.path(), "empty-agent", "test-session-empty-001");

    const HookRun run = run_hook_check(home.path(), "test-session-empty-001");
    check_eq(run.exit_code, 0, "hook-check should always exit 0");
    check_that(trim_white_space(run.stdout_text).empty(),
               "hook-check with no messages should produce empty stdout, got: ", run.stdout_text);
}

HOOK_CHAIN_CASE(hook_check_clears_idle_ready) {
    const SandboxHome home = create_sandbox_home();
    const fs::path perch = create_perch(home.path(), "idle-agent", "test-session-idle-003");

    require(write_file(perch / ".idle-ready", ""));
    check(path_exists(perch / ".idle-ready"), "perch.join(\".idle-ready\").exists()");

    const HookRun run = run_hook_check(home.path(), "test-session-idle-003");
    check_eq(run.exit_code, 0);
    check_that(!path_exists(perch / ".idle-ready"),
               ".idle-ready should be cleared by hook-check (agent is busy)");
}

HOOK_CHAIN_CASE(hook_check_drains_pending_message) {
    const SandboxHome home = create_sandbox_home();
    const fs::path perch = create_perch(home.path(), "msg-agent", "test-session-msg-002");

    {
        SpoolConnection seeding = open_spool(perch);
        create_spool_table(seeding);
        insert_spool_message(seeding, "friend", "Hello from integration test", 0, 0);
    }  // the spool is closed before the marker is raised and the hook runs
    require(write_file(perch / ".has-messages", ""));

    const HookRun run = run_hook_check(home.path(), "test-session-msg-002");
    check_eq(run.exit_code, 0, "hook-check should always exit 0");
    check_that(contains(run.stdout_text, "hookSpecificOutput"),
               "hook-check should output hookSpecificOutput JSON, got: ", run.stdout_text);
    check_that(contains(run.stdout_text, "Hello from integration test"),
               "hook-check should include message body in output, got: ", run.stdout_text);
    check_that(contains(run.stdout_text, "vesk_messages"),
               "hook-check should wrap messages in vesk_messages XML, got: ", run.stdout_text);
    check_that(!path_exists(perch / ".has-messages"),
               ".has-messages sentinel should be cleared after hook-check drain");

    SpoolConnection inspection = open_spool(perch);
    const std::int64_t delivered = count_delivered_messages(inspection);
    check_eq(delivered, 1, "spool message should be marked delivered after hook-check");
    const std::int64_t pending = count_pending_messages(inspection);
    check_eq(pending, 0, "no pending messages should remain after hook-check");
}

HOOK_CHAIN_CASE(hook_idle_sets_idle_ready) {
    const SandboxHome home = create_sandbox_home();
    const fs::path perch = create_perch(home.path(), "idle-set-agent", "test-session-idle-004");

    check(!path_exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

    const HookRun run = run_hook_idle(home.path(), "test-session-idle-004");
    check_eq(run.exit_code, 0, "hook-idle should always exit 0");
    check_that(path_exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
}

HOOK_CHAIN_CASE(hook_idle_leaves_messages_for_poll) {
    const SandboxHome home = create_sandbox_home();
    const fs::path perch =
        create_perch(home.path(), "idle-drain-agent", "test-session-idle-drain-005");

    const std::string name = inbox_message_file_name();
    require(write_file(perch / "inbox" / name, kLateInboxMessage));

    const HookRun run = run_hook_idle(home.path(), "test-session-idle-drain-005");
    check_eq(run.exit_code, 0);
    check_that(run.stdout_text.empty(),
               "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: ",
               run.stdout_text);
    const std::uint64_t messages = count_message_files(perch / "inbox");
    check_eq(messages, std::uint64_t{1}, "inbox message should remain for poll to deliver");
    check_that(path_exists(perch / ".idle-ready"),
               ".idle-ready should be set after hook-idle completes");
}

HOOK_CHAIN_CASE(session_cache_populated_on_lookup) {
    const SandboxHome home = create_sandbox_home();
    create_perch(home.path(), "cache-agent", "test-session-cache-006");
    const fs::path cache = home.path() / ".kvt" / "veskery" / ".session-cache";

    check_that(!path_exists(cache), "session cache should not pre-exist");

    const HookRun run = run_hook_check(home.path(), "test-session-cache-006");
    check_eq(run.exit_code, 0);
    check_that(path_exists(cache), "session cache should be populated after hook-check lookup");

    const std::string text = read_home_file(cache);
    if (!is_valid_utf8(text)) {
        fail_setup("session cache is not valid UTF-8");
    }
    check_that(contains(text, "test-session-cache-006"),
               "session cache should contain the session_id, got: ", text);
    check_that(contains(text, "cache-agent"),
               "session cache should map session_id to vesk_id, got: ", text);
}

HOOK_CHAIN_CASE(full_hook_chain_deliver_check_idle) {
    const SandboxHome home = create_sandbox_home();
    const fs::path perch = create_perch(home.path(), "chain-agent", "test-session-chain-007");

    const HookRun delivered =
        run_deliver(home.path(), "chain-agent", "test-sender", "Chain test message\n");
    check_eq(delivered.exit_code, 0, {"deliver should exit 0, stderr: ", delivered.stderr_text});
    check_that(path_exists(perch / ".has-messages"), ".has-messages should be set after deliver");

    const HookRun checked = run_hook_check(home.path(), "test-session-chain-007");
    check_eq(checked.exit_code, 0);
    check_that(contains(checked.stdout_text, "Chain test message"),
               "hook-check should output the delivered message, got: ", checked.stdout_text);
    check(!path_exists(perch / ".has-messages"), "!perch.join(\".has-messages\").exists()");
    check(!path_exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

    const HookRun idled = run_hook_idle(home.path(), "test-session-chain-007");
    check_eq(idled.exit_code, 0);
    check_that(!contains(idled.stdout_text, "Chain test message"),
               "hook-idle should NOT re-output already drained messages");
    check_that(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
}

// The entry of the case `name`, named as it is defined.
#define HOOK_CHAIN_ENTRY(name) \
    { #name, name, name##_definition }

constexpr std::array<kit::CaseEntry, 7> hook_chain_cases = {{
    HOOK_CHAIN_ENTRY(full_hook_chain_deliver_check_idle),
    HOOK_CHAIN_ENTRY(hook_check_clears_idle_ready),
    HOOK_CHAIN_ENTRY(hook_check_drains_pending_message),
    HOOK_CHAIN_ENTRY(hook_check_no_messages_returns_empty),
    HOOK_CHAIN_ENTRY(hook_idle_leaves_messages_for_poll),
    HOOK_CHAIN_ENTRY(hook_idle_sets_idle_ready),
    HOOK_CHAIN_ENTRY(session_cache_populated_on_lookup),
}};

}  // namespace scenarios
