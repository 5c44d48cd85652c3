// The floors of the home fixtures: the same directories and files made with bare system calls,
// no error texts, no journal, no JSON rendering.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace bench {

// mkdtemp ".tmpXXXXXX" under `temp`, mkdir ".claude", write the two host files.
std::error_code bare_create_home(const std::filesystem::path& temp, std::string_view settings,
                                 std::string_view live_agent_ids, std::filesystem::path& home);

// Removes `path` and everything below it the way rm -rf does: unlinkat relative to each
// directory's descriptor, one getdents pass per directory.
std::error_code bare_remove_tree(const std::filesystem::path& path);

// mkdir .kvt, veskery, the perch and inbox (an existing one is fine), write info.json and an
// empty ready.
std::error_code bare_create_perch(const std::filesystem::path& home, std::string_view agent_id,
                                  std::string_view info_text);

// open, write, close: the whole of writing one small file.
std::error_code bare_write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bench
