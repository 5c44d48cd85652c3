// Agent ids: the names of the perch folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The longest folder name that Linux, macOS and Windows file systems all take.
inline constexpr std::size_t kMaxAgentIdLength = 255;

// True when `id` can stand as one perch folder name: not empty, not "." or "..", at most
// kMaxAgentIdLength characters and only ASCII letters, digits, '-', '_' and '.'. Every id that
// reaches a path passes this test first, so no id from an argument, the session cache or a
// directory listing can lead outside the perches.
bool is_valid_agent_id(std::string_view id);

// Fails with a UsageError that says why, quoting `id` shortened, when `id` fails
// is_valid_agent_id.
void require_valid_agent_id(std::string_view id);

}  // namespace vesk
