// Which cases leave their sandbox home behind, for a developer to look into.
#pragma once

#include <optional>
#include <string_view>

namespace kit {

enum class KeepSandbox {
    nothing,  // every home is removed as its case ends
    failed,   // the homes of failed cases stay, with a copy per run to replay it
    all,      // every case's home stays
};

// "failed" or "all"; nothing for any other text.
inline std::optional<KeepSandbox> keep_sandbox_from(std::string_view text) {
    if (text == "failed") {
        return KeepSandbox::failed;
    }
    if (text == "all") {
        return KeepSandbox::all;
    }
    return std::nullopt;
}

}  // namespace kit
