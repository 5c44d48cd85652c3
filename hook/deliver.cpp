#include <filesystem>

#include "hook/agent_id.hpp"
#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/spool.hpp"
#include "hook/standard_streams.hpp"
#include "hook/test_seams.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;

void deliver(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        throw UsageError(arguments.size() < 2 ? "deliver needs an agent id and a sender"
                                              : "deliver takes only an agent id and a sender");
    }
    const std::string& agent_id = arguments[0];
    const std::string& sender = arguments[1];
    require_valid_agent_id(agent_id);
    if (sender.empty()) {
        throw UsageError("the sender must not be empty");
    }
    const fs::path perch = perch_path(perches_folder(data_home()), agent_id);
    if (!is_folder(perch)) {
        fail("no perch for agent " + quote_shortened(agent_id));
    }

    const std::string body = read_standard_input();
    SpoolDatabase spool(perch / kSpoolFileName, SpoolDatabase::Open::create, kDeliverSpoolBudget);
    spool.require_writable();
    ImmediateTransaction transaction(spool);
    create_messages_table(spool);
    require_drainable_table(spool);
    insert_message(spool, sender, body, unix_time_now());
    // Raised before the commit, while the lock keeps every hook-check out: a hook-check that
    // removes it later has seen this row, and a deliver killed before its commit leaves only a
    // marker that the next hook-check clears.
    try {
        create_marker(perch / kHasMessagesMarker);
    } catch (const HookError& failure) {
        // The next hook-check prints the message anyway; failing here would invite a second
        // delivery.
        report_error(failure.what());
    }
    fault_point("deliver-before-commit");
    transaction.commit();
}

}  // namespace vesk
