// Message files in an agent's inbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "kit/files/native_files.hpp"

namespace kit {

// The 52 bytes of the message file that a late sender leaves in an idle agent's inbox.
inline constexpr std::string_view kLateInboxMessage =
    "__REPLY_TO__:late-sender\nLate message for idle drain";

// "<nanoseconds since the Unix epoch>-99999.msg", read from the wall clock. Stops the case when
// the clock reads before the epoch.
std::string inbox_message_file_name(std::source_location where = std::source_location::current());

// The decimal digits of `high` * 2^64 + `low`, without leading zeros: the clock reading in
// nanoseconds, kept in 128 bits so that no date overflows it.
std::string decimal_u128(unsigned long long high, unsigned long long low);

// The decimal digits of `seconds` * 10^9 + `nanoseconds` (below 10^9), without leading zeros:
// exact for every reading of the clock, which in nanoseconds takes up to 94 bits.
std::string decimal_nanoseconds(std::uint64_t seconds, std::uint32_t nanoseconds);

// True when the part of `name` after its last dot is exactly "msg" and that dot is not the
// first character.
bool is_message_file_name(std::string_view name);

// The number of message files directly inside `inbox` (directories count like files). Stops the
// case when the folder cannot be opened for listing; an entry that cannot be read is skipped and
// the listing goes on.
std::uint64_t count_message_files(const std::filesystem::path& inbox,
                                  std::source_location where = std::source_location::current());

// The same over an inbox already opened for listing; never stops the case.
std::uint64_t count_message_files(DirectoryReader& inbox);

}  // namespace kit
