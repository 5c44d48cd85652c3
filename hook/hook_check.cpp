#include <filesystem>
#include <system_error>

#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/hook_output.hpp"
#include "hook/session_lookup.hpp"
#include "hook/spool.hpp"
#include "hook/standard_streams.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
namespace {

// Prints the pending messages and marks them delivered in one transaction that holds the write
// lock throughout: two hooks never print one message, and a message whose output could not be
// written stays pending.
void drain_spool(const fs::path& perch) {
    const fs::path file = perch / kSpoolFileName;
    std::error_code error;
    if (!fs::exists(file, error)) {
        if (error) {
            fail("cannot look for the spool " + quote(path_to_utf8(file)) + ": " + error.message());
        }
        return;
    }
    SpoolDatabase spool(file, SpoolDatabase::Open::existing);
    ImmediateTransaction transaction(spool);
    if (has_messages_table(spool)) {
        const std::vector<SpoolMessage> messages = pending_messages(spool, unix_time_now());
        if (!messages.empty()) {
            write_standard_output(hook_output_line(messages));
            mark_delivered(spool, messages);
        }
    }
    // No pending row remains, and none can be added before the commit. A deliver that commits
    // afterwards raises the marker again.
    const fs::path marker = perch / kHasMessagesMarker;
    try {
        remove_marker(marker);
    } catch (const HookError& failure) {
        report_error(failure.what());  // printed messages must still be marked delivered
    }
    try {
        transaction.commit();
    } catch (const HookError&) {
        // The rows stay pending, so the marker has to say so again.
        try {
            create_marker(marker);
        } catch (const HookError&) {
        }
        throw;
    }
}

}  // namespace

void hook_check(const std::vector<std::string>& arguments) {
    // Read the whole event first: the host writes it before it reads any output.
    const std::string event = read_standard_input();
    if (!arguments.empty()) {
        fail("hook-check takes no arguments");
    }
    const SessionAgent agent =
        find_session_agent(perches_folder(data_home()), session_id_from(event));
    try {
        remove_marker(agent.perch / kIdleReadyMarker);  // the agent is busy
    } catch (const HookError& failure) {
        report_error(failure.what());  // waiting messages matter more than the marker
    }
    drain_spool(agent.perch);
}

}  // namespace vesk
