#include "hook/session_cache.hpp"

#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

SessionCache SessionCache::load(const fs::path& perches_folder) {
    SessionCache cache;
    const auto text = read_whole_file(perches_folder / kSessionCacheFileName);
    if (!text) {
        return cache;
    }
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        cache.entries_ = std::move(parsed);
    }
    return cache;
}

std::optional<std::string> SessionCache::agent_for(std::string_view session_id) const {
    const auto found = entries_.find(std::string(session_id));
    if (found == entries_.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool SessionCache::record(std::string_view session_id, std::string_view agent_id) {
    if (agent_for(session_id) == agent_id) {
        return false;
    }
    entries_[std::string(session_id)] = std::string(agent_id);
    return true;
}

void SessionCache::store(const fs::path& perches_folder) const {
    // Replacement keeps ill-formed UTF-8 in a session id from making the file unreadable.
    replace_file_atomically(perches_folder / kSessionCacheFileName,
                            entries_.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace vesk
