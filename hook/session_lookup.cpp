#include "hook/session_lookup.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "hook/agent_id.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/process_inputs.hpp"
#include "hook/session_cache.hpp"
#include "hook/standard_streams.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool perch_names_session(const fs::path& perch, std::string_view session_id) {
    std::string text;
    try {
        text = read_whole_file(perch / kPerchInfoFileName);
    } catch (const HookError&) {
        return false;  // a perch without a readable info.json names no session
    }
    const Json info = Json::parse(text, nullptr, false);
    if (!info.is_object()) {
        return false;
    }
    const auto found = info.find("session_id");
    return found != info.end() && found->is_string() &&
           found->get_ref<const std::string&>() == session_id;
}

// Reads every perch. Should two name the same session, the first in name order wins, so the
// answer does not depend on the order of the directory listing.
std::optional<std::string> scan_perches(const fs::path& perches_folder,
                                        std::string_view session_id) {
    const std::vector<FolderEntry> listing = list_folder(perches_folder);
    std::vector<std::string> matches;
    for (const FolderEntry& entry : listing) {
        if (entry.is_folder && is_valid_agent_id(entry.name) &&
            perch_names_session(perch_path(perches_folder, entry.name), session_id)) {
            matches.push_back(entry.name);
        }
    }
    if (matches.empty()) {
        return std::nullopt;
    }
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string session_id_from(std::string_view event_text) {
    if (auto from_environment = environment_text("VESK_SESSION_ID")) {
        return *from_environment;
    }
    const Json event = Json::parse(event_text, nullptr, false);
    if (event.is_discarded()) {
        fail("the hook event on standard input is not valid JSON");
    }
    if (!event.is_object()) {
        fail("the hook event on standard input is not a JSON object");
    }
    const auto found = event.find("session_id");
    if (found == event.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        fail("no session id: VESK_SESSION_ID is unset and the hook event has no session_id");
    }
    return found->get<std::string>();
}

SessionAgent find_session_agent(const fs::path& perches_folder, std::string_view session_id) {
    SessionCache cache = SessionCache::load(perches_folder);
    std::optional<std::string> agent_id = cache.agent_for(session_id);
    if (agent_id && !(is_valid_agent_id(*agent_id) &&
                      perch_names_session(perch_path(perches_folder, *agent_id), session_id))) {
        agent_id.reset();
    }
    if (!agent_id) {
        agent_id = scan_perches(perches_folder, session_id);
    }
    if (!agent_id) {
        fail("no perch names session " + quote_shortened(session_id));
    }
    if (cache.agent_for(session_id) != agent_id) {
        try {
            SessionCache::remember(perches_folder, session_id, *agent_id);
        } catch (const HookError& error) {
            // The lookup stands; only the next one will be slower.
            report_error(error.what());
        }
    }
    return {*agent_id, perch_path(perches_folder, *agent_id)};
}

SessionAgent agent_of_hook_event(std::string_view command,
                                 const std::vector<std::string>& arguments) {
    const std::string event = read_standard_input();
    if (!arguments.empty()) {
        fail(std::string(command) + " takes no arguments");
    }
    return find_session_agent(perches_folder(data_home()), session_id_from(event));
}

}  // namespace vesk
