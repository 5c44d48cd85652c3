#include "tests/faults/fault_processes.hpp"

#include <fstream>
#include <random>
#include <thread>

#include "kit/files/path_text.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#else
#include <signal.h>

#include <iterator>
#endif

namespace faults_test {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32

// An open handle to `pid` while it runs the fault hook, or null.
HANDLE open_fault_process(long pid) {
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                    static_cast<DWORD>(pid));
    if (process == nullptr) {
        return nullptr;
    }
    wchar_t image[MAX_PATH];
    DWORD length = MAX_PATH;
    const bool ours = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                      QueryFullProcessImageNameW(process, 0, image, &length) &&
                      std::wstring_view(image, length).find(L"fault_hook") != std::wstring::npos;
    if (!ours) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

#else

constexpr std::string_view kFaultHookName = "fault_hook";

// Empty for a process that is gone: one that ends between the open and the read of its /proc
// file fails the read (ESRCH), which the stream reports by throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

#endif

}  // namespace

bool fault_process_alive(long pid) {
#ifdef _WIN32
    const HANDLE process = open_fault_process(pid);
    if (process == nullptr) {
        return false;
    }
    CloseHandle(process);
    return true;
#else
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    // The state follows the name in parentheses, which may itself hold spaces.
    const std::string stat = read_text(proc / "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
        return false;  // gone
    }
    const char state = stat[name_end + 2];
    if (state == 'Z' || state == 'X') {
        return false;
    }
    return read_text(proc / "cmdline").find(kFaultHookName) != std::string::npos;
#endif
}

void kill_fault_process(long pid) {
#ifdef _WIN32
    if (const HANDLE process = open_fault_process(pid)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    if (fault_process_alive(pid)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
#endif
}

FaultProcesses::FaultProcesses() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("fault-pids-" + std::to_string(random()));
    fs::create_directory(folder_);
    file_ = folder_ / "pids";
}

FaultProcesses::~FaultProcesses() {
    for (const long pid : pids()) {
        kill_fault_process(pid);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

kit::EnvVar FaultProcesses::variable() const {
    return {"HOOK_FAULT_PIDS", kit::path_to_utf8(file_)};
}

std::vector<long> FaultProcesses::pids() const {
    std::vector<long> listed;
    std::ifstream in(file_);
    for (long pid; in >> pid;) {
        listed.push_back(pid);
    }
    return listed;
}

std::vector<long> FaultProcesses::alive_after(std::chrono::milliseconds grace) const {
    const auto give_up = std::chrono::steady_clock::now() + grace;
    while (true) {
        std::vector<long> alive;
        for (const long pid : pids()) {
            if (fault_process_alive(pid)) {
                alive.push_back(pid);
            }
        }
        if (alive.empty() || std::chrono::steady_clock::now() >= give_up) {
            return alive;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace faults_test
