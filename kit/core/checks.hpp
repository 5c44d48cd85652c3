// The check operations of a case, one for each kind of check or set-up step.
//
// Each returns normally when its condition holds and otherwise stops the case with the stop
// message of its kind. Operands of equality checks are the actual value first, then the expected.
#pragma once

#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/core/stop.hpp"

namespace kit {

// Prefix of the stop message of a set-up step that has no message of its own.
inline constexpr std::string_view kUnexpectedFailure = "unexpected failure";

// Bare condition check: stops with "assertion failed: " and the condition's text.
void check(bool condition, std::string_view condition_text,
           std::source_location where = std::source_location::current());

// Condition check with message: stops with the message.
void check_that(bool condition, std::string_view message,
                std::source_location where = std::source_location::current());

// Condition check with message and value: stops with the prefix followed by the value, verbatim.
void check_that(bool condition, std::string_view prefix, std::string_view value,
                std::source_location where = std::source_location::current());

// The message of an equality check: a fixed text, which may end with a text value.
struct CheckMessage {
    CheckMessage(const char* text) : text(text) {}  // NOLINT: implicit on purpose
    CheckMessage(std::string_view prefix, std::string_view value) : text(prefix) {
        text.append(value);
    }
    std::string text;
};

std::string equality_failure(std::string_view actual, std::string_view expected,
                             const CheckMessage* message);

template <class T>
concept CheckedInteger = std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> ||
    std::same_as<T, std::uint64_t>;

// Equality check without a message.
template <CheckedInteger T>
void check_eq(T actual, std::type_identity_t<T> expected,
              std::source_location where = std::source_location::current()) {
    if (actual != expected) {
        stop_case(equality_failure(std::to_string(actual), std::to_string(expected), nullptr),
                  where);
    }
}

// Equality check with a message.
template <CheckedInteger T>
void check_eq(T actual, std::type_identity_t<T> expected, const CheckMessage& message,
              std::source_location where = std::source_location::current()) {
    if (actual != expected) {
        stop_case(equality_failure(std::to_string(actual), std::to_string(expected), &message),
                  where);
    }
}

// Set-up step without a message of its own: stops with the generic text and the description.
[[noreturn]] void fail_setup(std::string_view description,
                             std::source_location where = std::source_location::current());

// Set-up step with its own message: stops with the message and the description.
[[noreturn]] void fail_setup(std::string_view message, std::string_view description,
                             std::source_location where = std::source_location::current());

// The same two kinds for steps that report a platform error code.
inline void require(std::error_code error,
                    std::source_location where = std::source_location::current()) {
    if (error) {
        fail_setup(error.message(), where);
    }
}

inline void require(std::error_code error, std::string_view message,
                    std::source_location where = std::source_location::current()) {
    if (error) {
        fail_setup(message, error.message(), where);
    }
}

}  // namespace kit
