#include "tests/faults/process_start.hpp"

#ifndef _WIN32
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#endif

namespace faults_test {

#ifdef _WIN32

std::optional<std::uint64_t> running_process_start(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT ||
        !GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::optional<std::uint64_t> running_process_start(long pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                       static_cast<DWORD>(pid));
    if (process == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> start = running_process_start(process);
    CloseHandle(process);
    return start;
}

#else

std::optional<std::uint64_t> running_process_start(long pid) {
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
    std::string state;
    fields >> state;
    if (state.empty() || state == "Z" || state == "X") {
        return std::nullopt;
    }
    std::string skipped;
    for (int field = 4; field < 22; ++field) {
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
