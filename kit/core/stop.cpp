#include "kit/core/stop.hpp"

#include "kit/core/case_context.hpp"

namespace kit {

void stop_case(std::string message, std::source_location where) {
    if (CaseContext* context = this_case()) {
        context->stopping();
    }
    throw CaseStop{std::move(message), where};
}

}  // namespace kit
