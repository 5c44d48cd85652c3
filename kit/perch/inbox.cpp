#include "kit/perch/inbox.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <system_error>

#include "kit/core/checks.hpp"
#include "kit/files/file_kind_error.hpp"

namespace kit {
namespace {

// 128 bits in 32-bit limbs, most significant first: standard C++ has no wider integer, and a
// limb times 10^9, or a remainder below 10 before a limb, fits in 64 bits.
using Limbs = std::array<std::uint32_t, 4>;

Limbs to_limbs(std::uint64_t high, std::uint64_t low) {
    return {static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
            static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
}

}  // namespace

std::string decimal_u128(unsigned long long high, unsigned long long low) {
    Limbs value = to_limbs(high, low);
    std::string digits;
    do {
        std::uint64_t remainder = 0;
        for (std::uint32_t& limb : value) {
            const std::uint64_t part = (remainder << 32) | limb;
            limb = static_cast<std::uint32_t>(part / 10);
            remainder = part % 10;
        }
        digits.push_back(static_cast<char>('0' + remainder));
    } while (value != Limbs{});
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string decimal_nanoseconds(std::uint64_t seconds, std::uint32_t nanoseconds) {
    Limbs value = to_limbs(0, seconds);
    std::uint64_t carry = nanoseconds;
    for (auto limb = value.rbegin(); limb != value.rend(); ++limb) {
        const std::uint64_t part = std::uint64_t{*limb} * 1'000'000'000u + carry;
        *limb = static_cast<std::uint32_t>(part);
        carry = part >> 32;
    }
    return decimal_u128((std::uint64_t{value[0]} << 32) | value[1],
                        (std::uint64_t{value[2]} << 32) | value[3]);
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
