#include "kit/core/checks.hpp"

#include <optional>

#include "kit/core/case_context.hpp"
#include "kit/text/utf8.hpp"

namespace kit {

std::string quoted_value(std::string_view value) {
    const std::size_t cut = utf8_cut(value, kQuotedValueLimit);
    if (cut == value.size()) {
        return std::string(value);
    }
    std::string text(value.substr(0, cut));
    text.append(" \xE2\x80\xA6 (")
        .append(std::to_string(value.size() - cut))
        .append(" more bytes)");
    return text;
}

void stop_if_interrupted(std::source_location where) {
    if (const CaseContext* context = this_case()) {
        if (std::optional<std::string> interruption = context->interruption()) {
            stop_case(std::move(*interruption), where);
        }
    }
}

void stop_check(std::string message, std::source_location where) {
    stop_if_interrupted(where);
    stop_case(std::move(message), where);
}

void check(bool condition, std::string_view condition_text, std::source_location where) {
    if (!condition) {
        std::string message = "assertion failed: ";
        message.append(condition_text);
        stop_check(std::move(message), where);
    }
}

void check_that(bool condition, std::string_view message, std::source_location where) {
    if (!condition) {
        stop_check(std::string(message), where);
    }
}

void check_that(bool condition, std::string_view prefix, std::string_view value,
                std::source_location where) {
    if (!condition) {
        std::string message(prefix);
        message.append(quoted_value(value));
        stop_check(std::move(message), where);
    }
}

std::string equality_failure(std::string_view actual, std::string_view expected,
                             const CheckMessage* message) {
    std::string text = "assertion `left == right` failed";
    if (message != nullptr) {
        text.append(": ").append(message->text);
    }
    text.append("\n  left: ").append(actual);
    text.append("\n right: ").append(expected);
    return text;
}

void fail_setup(std::string_view description, std::source_location where) {
    fail_setup(kUnexpectedFailure, description, where);
}

void fail_setup(std::string_view message, std::string_view description,
                std::source_location where) {
    std::string text(message);
    text.append(": ").append(description);
    stop_check(std::move(text), where);
}

}  // namespace kit
