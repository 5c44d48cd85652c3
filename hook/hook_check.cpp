#include <filesystem>
#include <string>

#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/hook_output.hpp"
#include "hook/session_lookup.hpp"
#include "hook/spool.hpp"
#include "hook/standard_streams.hpp"
#include "hook/test_seams.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
namespace {

// How long the host may leave the hook output unread while the spool stays locked for it.
// Together with the lock wait it stays well inside a deliver's budget.
constexpr std::chrono::seconds kOutputBudget{20};
static_assert(kHookCheckSpoolBudget + kOutputBudget < kDeliverSpoolBudget / 2);

// Prints the pending messages and marks them delivered in one transaction that holds the write
// lock throughout, output included: a message is marked only together with the output that
// shows it, so none is lost and two hooks never print one message. The rows are marked before
// anything is printed, so that a spool that cannot be written fails while nothing is shown yet;
// a failure that only the commit reveals (a full disk) shows the messages again next time.
void drain_spool(const fs::path& perch) {
    const fs::path file = perch / kSpoolFileName;
    if (!file_exists(file)) {
        return;
    }
    const fs::path marker = perch / kHasMessagesMarker;
    bool found_pending = false;
    try {
        SpoolDatabase spool(file, SpoolDatabase::Open::existing, kHookCheckSpoolBudget);
        spool.require_writable();
        ImmediateTransaction transaction(spool);
        if (has_messages_table(spool)) {
            const std::vector<SpoolMessage> messages = pending_messages(spool, unix_time_now());
            if (!messages.empty()) {
                found_pending = true;
                mark_delivered(spool, messages);
                fault_point("check-before-output");
                write_standard_output_within(hook_output_line(messages), kOutputBudget);
            }
        }
        // No pending row remains, and none can be added before the commit: a deliver raises
        // the marker while it holds the lock, so after this commit it raises it again.
        try {
            remove_marker(marker);
        } catch (const HookError& failure) {
            report_error(failure.what());  // printed messages must still be marked delivered
        }
        fault_point("check-before-commit");
        transaction.commit();
    } catch (const HookError&) {
        // The rows it found are pending again (the transaction is rolled back by now), and an
        // earlier hook-check that was killed before its commit may have removed the marker.
        if (found_pending) {
            try {
                create_marker(marker);
            } catch (const HookError&) {
            }
        }
        throw;
    }
}

}  // namespace

void hook_check(const std::vector<std::string>& arguments) {
    const SessionAgent agent = agent_of_hook_event("hook-check", arguments);
    try {
        remove_marker(agent.perch / kIdleReadyMarker);  // the agent is busy
    } catch (const HookError& failure) {
        report_error(failure.what());  // waiting messages matter more than the marker
    }
    drain_spool(agent.perch);
}

}  // namespace vesk
