#include <filesystem>
#include <system_error>

#include "hook/agent_id.hpp"
#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/spool.hpp"
#include "hook/standard_streams.hpp"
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
    if (!is_valid_agent_id(agent_id)) {
        throw UsageError("invalid agent id " + quote(agent_id) +
                         ": use letters, digits, '-', '_' and '.'");
    }
    if (sender.empty()) {
        throw UsageError("the sender must not be empty");
    }
    const fs::path perch = perch_path(perches_folder(data_home()), agent_id);
    std::error_code error;
    if (!fs::is_directory(perch, error)) {
        fail("no perch for agent " + quote(agent_id));
    }

    const std::string body = read_standard_input();
    {
        SpoolDatabase spool(perch / kSpoolFileName, SpoolDatabase::Open::create);
        ImmediateTransaction transaction(spool);
        create_messages_table(spool);
        insert_message(spool, sender, body, unix_time_now());
        transaction.commit();
    }
    // Only now: a hook that sees the marker must find the row.
    try {
        create_marker(perch / kHasMessagesMarker);
    } catch (const HookError& failure) {
        // The message is spooled and the next hook-check prints it anyway; failing here would
        // invite a second delivery.
        report_error(failure.what());
    }
}

}  // namespace vesk
