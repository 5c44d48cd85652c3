#include "kit/perch/inbox.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "kit/registry/checks.hpp"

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

std::string inbox_message_file_name(std::source_location where) {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch < system_clock::duration::zero()) {
        fail_setup("system clock reads before the Unix epoch", where);
    }
    const auto whole_seconds = duration_cast<seconds>(since_epoch);
    const auto fraction = duration_cast<nanoseconds>(since_epoch - whole_seconds);
    const u128 nanos = static_cast<u128>(whole_seconds.count()) * 1'000'000'000u +
                       static_cast<u128>(fraction.count());
    return decimal_u128(static_cast<unsigned long long>(nanos >> 64),
                        static_cast<unsigned long long>(nanos)) +
           "-99999.msg";
}

bool is_message_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "msg";
}

std::uint64_t count_message_files(const std::filesystem::path& inbox, std::source_location where) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(inbox, error);
    require(error, where);
    std::uint64_t count = 0;
    // An entry that cannot be read ends the iteration (the iterator becomes the end iterator)
    // and is not counted.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::u8string name = it->path().filename().u8string();
        if (is_message_file_name(
                std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
            ++count;
        }
    }
    return count;
}

}  // namespace kit
