// The check operations of a case, one for each kind of check or set-up step.
//
// Each returns normally when its condition holds and otherwise stops the case with the stop
// message of its kind. Operands of equality checks are the actual value first, then the expected.
#pragma once

#include <concepts>
#include <cstddef>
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

// How much of a text value a stop message quotes: a hook's output may be gigabytes, and a stop
// message is printed, stored and copied by the test framework. Past it the message says how
// many bytes it left out.
inline constexpr std::size_t kQuotedValueLimit = std::size_t{64} << 10;

// `value` as a stop message quotes it: whole up to kQuotedValueLimit bytes, else its first bytes
// up to that limit (never half a UTF-8 sequence), " … (N more bytes)" and nothing more.
std::string quoted_value(std::string_view value);

// The message of an equality check: a fixed text, which may end with a text value.
struct CheckMessage {
    CheckMessage(const char* text) : text(text) {}  // NOLINT: implicit on purpose
    CheckMessage(std::string_view prefix, std::string_view value) : text(prefix) {
        text.append(quoted_value(value));
    }
    std::string text;
};

// Stops the case with `message`, unless the runner was interrupted meanwhile: then what the
// case saw is the interruption's doing, not the hook's, and the stop says it was interrupted.
[[noreturn]] void stop_check(std::string message, std::source_location where);

// Stops the case as interrupted when the runner was interrupted; otherwise does nothing.
void stop_if_interrupted(std::source_location where = std::source_location::current());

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
        stop_check(equality_failure(std::to_string(actual), std::to_string(expected), nullptr),
                   where);
    }
}

// Equality check with a message.
template <CheckedInteger T>
void check_eq(T actual, std::type_identity_t<T> expected, const CheckMessage& message,
              std::source_location where = std::source_location::current()) {
    if (actual != expected) {
        stop_check(equality_failure(std::to_string(actual), std::to_string(expected), &message),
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
