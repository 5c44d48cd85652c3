#include "kit/sandbox/temporary_directory_error.hpp"

namespace kit {

std::string temporary_directory_failure(std::string_view place, const std::error_code& error) {
    std::string text = "the temporary directory";
    if (!place.empty()) {
        text.append(" ").append(place);
    }
    return text.append(": ").append(error.message());
}

}  // namespace kit
