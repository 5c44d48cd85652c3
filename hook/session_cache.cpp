#include "hook/session_cache.hpp"

#include "hook/data_home.hpp"
#include "hook/file_lock.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

SessionCache SessionCache::load(const fs::path& perches_folder) {
    SessionCache cache;
    std::string text;
    try {
        text = read_whole_file(perches_folder / kSessionCacheFileName);
    } catch (const HookError&) {
        return cache;  // none yet, or unreadable: the perches are scanned instead
    }
    Json parsed = Json::parse(text, nullptr, false);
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

void SessionCache::remember(const fs::path& perches_folder, std::string_view session_id,
                            std::string_view agent_id) {
    // Without the lock, two hooks that record different sessions at once would each write back
    // what they read, and one entry would be lost.
    fs::path lock_file = perches_folder / kSessionCacheFileName;
    lock_file += ".lock";
    const FileLock lock(lock_file, std::chrono::seconds(2));
    SessionCache cache = load(perches_folder);
    if (cache.record(session_id, agent_id)) {
        cache.store(perches_folder);
    }
    // Every writer holds the lock while its temporary file exists, so any left now is a killed
    // run's.
    remove_leftover_temporaries(perches_folder / kSessionCacheFileName);
}

}  // namespace vesk
