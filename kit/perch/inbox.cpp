#include "kit/perch/inbox.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "kit/core/checks.hpp"
#include "kit/files/file_kind_error.hpp"

namespace kit {
namespace {

__extension__ using u128 = unsigned __int128;  // GCC's; the clock needs more than 64 bits

}  // namespace

std::string decimal_u128(unsigned long long high, unsigned long long low) {
    u128 value = (static_cast<u128>(high) << 64) | low;
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string decimal_nanoseconds(std::uint64_t seconds, std::uint32_t nanoseconds) {
    const u128 value = static_cast<u128>(seconds) * 1'000'000'000u + nanoseconds;
    return decimal_u128(static_cast<unsigned long long>(value >> 64),
                        static_cast<unsigned long long>(value));
}

std::string inbox_message_file_name(std::source_location where) {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch < system_clock::duration::zero()) {
        fail_setup("system clock reads before the Unix epoch", where);
    }
    const auto whole_seconds = duration_cast<seconds>(since_epoch);
    const auto fraction = duration_cast<nanoseconds>(since_epoch - whole_seconds);
    return decimal_nanoseconds(static_cast<std::uint64_t>(whole_seconds.count()),
                               static_cast<std::uint32_t>(fraction.count())) +
           "-99999.msg";
}

bool is_message_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "msg";
}

std::uint64_t count_message_files(DirectoryReader& inbox) {
    std::uint64_t count = 0;
    const auto on_entry = [&](const DirectoryEntry& entry) {
        // A name without a UTF-8 form (Windows) is an entry that cannot be read: skipped too.
        const std::optional<std::string> name = name_to_utf8(entry.name);
        if (name && is_message_file_name(*name)) {
            ++count;
        }
        return true;
    };
    // An entry that cannot be read is skipped, not counted; the entries after it still are.
    read_entries(inbox, on_entry, [](const std::error_code&) {});
    return count;
}

std::uint64_t count_message_files(const std::filesystem::path& inbox, std::source_location where) {
    std::error_code error;
    DirectoryReader reader(inbox, error);
    if (error) {
        fail_setup(describe_file_error(inbox, error), where);
    }
    return count_message_files(reader);
}

}  // namespace kit
