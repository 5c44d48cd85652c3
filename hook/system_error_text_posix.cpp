#include "hook/system_error_text.hpp"

namespace vesk {

std::string system_error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace vesk
