#include "kit/invocation/hook_run.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/files/path_text.hpp"
#include "kit/invocation/run_context.hpp"
#include "kit/process/child_process.hpp"
#include "kit/text/amount_text.hpp"
#include "kit/text/utf8.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

struct RunKind {
    std::string_view start_failure;
    std::string_view collect_failure;
};

constexpr RunKind kHookCheck{"failed to spawn hook-check", "failed to wait on hook-check"};
constexpr RunKind kHookIdle{"failed to spawn hook-idle", "failed to wait on hook-idle"};
constexpr RunKind kDeliver{"deliver failed", "deliver failed"};

std::vector<EnvVar> base_environment(const fs::path& home) {
    return {{"HOME", path_to_utf8(home)},
            {"USERPROFILE", path_to_utf8(home)},
            {"KVT_HOME", path_to_utf8(home / ".kvt")}};
}

// What hook-check and hook-idle run with: the home, and the session the host names.
std::vector<EnvVar> session_environment(const fs::path& home, std::string_view session_id) {
    std::vector<EnvVar> env = base_environment(home);
    env.push_back({"VESK_SESSION_ID", std::string(session_id)});
    return env;
}

// What a kill at a limit reached, said no further than it goes. A Windows job holds every
// process the hook started; on Linux the kill ends the hook's process group, which a process it
// started can leave (setsid), and then lives on.
#ifdef _WIN32
constexpr std::string_view kTreeKilled = "the hook and the processes it started were killed";
constexpr std::string_view kHolderKilled = "killed";
#else
constexpr std::string_view kTreeKilled = "the hook's process group was killed";
constexpr std::string_view kHolderKilled = kTreeKilled;
#endif

// Why a run's tree was killed, as the stop message and the report say it.
std::string kill_reason(const ChildOutput& output, const RunLimits& limits) {
    switch (output.end) {
        case CollectEnd::deadline_passed:
            return "no exit within " + limit_text(*limits.deadline) + "; " +
                   std::string(kTreeKilled);
        case CollectEnd::output_held_open: {
            const std::string code = std::to_string(output.exit_code);
            const std::string exited = seconds_text(output.exited_after);
            const std::string limit = limit_text(*limits.deadline);
            if (output.exit_seen_past_deadline) {
                // The exit was seen late, so only a bound on its time is known.
                return "the hook exited with code " + code + " within " + exited +
                       ", but a process it started still kept its output open after the " + limit +
                       " limit; " + std::string(kHolderKilled);
            }
            return "the hook exited with code " + code + " after " + exited +
                   ", but a process it started kept its output open until the " + limit +
                   " limit; " + std::string(kHolderKilled);
        }
        case CollectEnd::stdout_over_ceiling:
        case CollectEnd::stderr_over_ceiling: {
            const char* stream = output.end == CollectEnd::stdout_over_ceiling ? "standard output"
                                                                               : "standard error";
            return "the hook wrote more than " + size_text(limits.output_ceiling) + " to its " +
                   stream + "; killed";
        }
        case CollectEnd::finished:
            break;
    }
    return {};
}

HookRun run(const RunKind& kind, const fs::path& home, ChildSpec request, std::string_view input,
            std::source_location where) {
    RunContext* const context = this_run_context();
    const RunLimits limits = context != nullptr ? context->limits() : RunLimits{};
    RunRecord record;
    record.request = std::move(request);
    record.input = input;
    record.home = home;
    const std::size_t index = context != nullptr ? context->run_starting(record) : 0;

    // Everything that can go wrong is only noted until the case has the record: a stop's report
    // shows the run as it ended.
    record.started = std::chrono::steady_clock::now();
    ChildProcess child;
    const std::error_code start_error = child.start(record.request);
    std::error_code write_error;
    std::error_code collect_error;
    ChildOutput output;
    if (!start_error) {
        record.end = RunEnd::unfinished;
        if (context != nullptr) {
            context->child_started(index, record.started, child.tree_killer());
        }
        write_error = child.write_input(input);
        if (!write_error) {
            child.close_input();
            collect_error = child.collect(output, limits);
        }
    }
    record.elapsed = std::chrono::steady_clock::now() - record.started;
    if (!start_error && !write_error && !collect_error) {
        record.end = output.end == CollectEnd::finished ? RunEnd::exited : RunEnd::killed;
        if (record.end == RunEnd::exited || output.end == CollectEnd::output_held_open) {
            record.exit_code = output.exit_code;
        }
        if (record.end == RunEnd::killed) {
            record.killed = kill_reason(output, limits);
        }
        if (context != nullptr) {
            context->output_collected(index, output.out, output.err);
        }
        // Decoded from the captured bytes themselves, so the output is not held twice.
        record.stdout_text = decode_utf8_lenient(std::move(output.out));
        record.stderr_text = decode_utf8_lenient(std::move(output.err));
    }
    if (context != nullptr) {
        context->run_ended(index, record);
    }

    require(start_error, kind.start_failure, where);
    require(write_error, where);
    require(collect_error, kind.collect_failure, where);
    if (record.end == RunEnd::killed) {
        fail_setup(kind.collect_failure, record.killed, where);
    }
    // A run the interruption killed tells nothing about the hook.
    stop_if_interrupted(where);
    return {std::move(record.stdout_text), std::move(record.stderr_text), *record.exit_code};
}

}  // namespace

std::string hook_check_payload(std::string_view session_id) {
    nlohmann::ordered_json event;
    event["session_id"] = session_id;
    return event.dump();
}

std::string hook_idle_payload(std::string_view session_id) {
    nlohmann::ordered_json event;
    event["session_id"] = session_id;
    event["hook_event_name"] = "Stop";
    return event.dump();
}

HookRun HookExecutable::run_hook_check(const fs::path& home, std::string_view session_id,
                                       std::source_location where) const {
    return run(kHookCheck, home, {program_, {"hook-check"}, session_environment(home, session_id)},
               hook_check_payload(session_id), where);
}

HookRun HookExecutable::run_hook_idle(const fs::path& home, std::string_view session_id,
                                      std::source_location where) const {
    return run(kHookIdle, home, {program_, {"hook-idle"}, session_environment(home, session_id)},
               hook_idle_payload(session_id), where);
}

HookRun HookExecutable::run_deliver(const fs::path& home, std::string_view agent_id,
                                    std::string_view sender, std::string_view message,
                                    std::source_location where) const {
    return run(
        kDeliver, home,
        {program_, {"deliver", std::string(agent_id), std::string(sender)}, base_environment(home)},
        message, where);
}

HookRun run_hook_check(const fs::path& home, std::string_view session_id,
                       std::source_location where) {
    return HookExecutable(hook_exe_path()).run_hook_check(home, session_id, where);
}

HookRun run_hook_idle(const fs::path& home, std::string_view session_id,
                      std::source_location where) {
    return HookExecutable(hook_exe_path()).run_hook_idle(home, session_id, where);
}

HookRun run_deliver(const fs::path& home, std::string_view agent_id, std::string_view sender,
                    std::string_view message, std::source_location where) {
    return HookExecutable(hook_exe_path()).run_deliver(home, agent_id, sender, message, where);
}

}  // namespace kit
