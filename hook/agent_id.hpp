// Agent ids: the names of the perch folders.
#pragma once

#include <string_view>

namespace vesk {

// True when `id` can stand as one perch folder name: not empty, not "." or "..", and only ASCII
// letters, digits, '-', '_' and '.'. Every id that reaches a path passes this test first, so no
// id from an argument, the session cache or a directory listing can lead outside the perches.
bool is_valid_agent_id(std::string_view id);

}  // namespace vesk
