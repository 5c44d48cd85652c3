#include "kit/core/checks.hpp"

namespace kit {

void check(bool condition, std::string_view condition_text, std::source_location where) {
    if (!condition) {
        std::string message = "assertion failed: ";
        message.append(condition_text);
        stop_case(std::move(message), where);
    }
}

void check_that(bool condition, std::string_view message, std::source_location where) {
    if (!condition) {
        stop_case(std::string(message), where);
    }
}

void check_that(bool condition, std::string_view prefix, std::string_view value,
                std::source_location where) {
    if (!condition) {
        std::string message(prefix);
        message.append(value);
        stop_case(std::move(message), where);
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
    stop_case(std::move(text), where);
}

}  // namespace kit
