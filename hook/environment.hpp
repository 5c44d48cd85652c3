// The variables of the hook's environment, read as UTF-8.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// The value of variable `name`, or nothing when it is unset or empty: an empty value names no
// home and no session, so it counts as absent.
std::optional<std::string> environment_text(const char* name);

}  // namespace vesk
