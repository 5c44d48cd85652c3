#include "tests/faults/process_start.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#else
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#endif

namespace faults_test {

#ifdef _WIN32

std::optional<std::uint64_t> process_start(long pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return std::nullopt;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!known) {
        return std::nullopt;
    }
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

#else

std::optional<std::uint64_t> process_start(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    try {
        stat.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return std::nullopt;  // it ended between the open and the read (ESRCH)
    }
    // The name is in parentheses and may itself hold any character, so the fields are counted
    // from its end: the state is field 3, the start time field 22.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field) {
        fields >> skipped;
    }
    std::uint64_t start = 0;
    if (!(fields >> start)) {
        return std::nullopt;
    }
    return start;
}

#endif

}  // namespace faults_test
