#include "tests/faults/fault_processes.hpp"

#include <fstream>
#include <random>
#include <thread>

#include "kit/files/path_text.hpp"
#include "tests/faults/process_start.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#else
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kit/platform/pidfd.hpp"
#include "kit/platform/unique_fd.hpp"
#endif

namespace faults_test {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32

// An open handle to `listed` while it runs, or null. The start time is read through the handle
// itself, so the handle cannot be to a later process that took the id over.
HANDLE open_fault_process(const FaultProcess& listed) {
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                    static_cast<DWORD>(listed.pid));
    if (process != nullptr && running_process_start(process) != listed.start) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

#endif

}  // namespace

bool fault_process_alive(const FaultProcess& listed) {
#ifdef _WIN32
    const HANDLE process = open_fault_process(listed);
    if (process == nullptr) {
        return false;
    }
    CloseHandle(process);
    return true;
#else
    return running_process_start(listed.pid) == listed.start;
#endif
}

void kill_fault_process(const FaultProcess& listed) {
#ifdef _WIN32
    if (const HANDLE process = open_fault_process(listed)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    // The descriptor holds on to the process it was opened for: once the start time has been
    // checked after the open, the signal cannot reach a later process with the same id.
    const kit::UniqueFd process = kit::open_pidfd(static_cast<pid_t>(listed.pid));
    if (process && running_process_start(listed.pid) == listed.start) {
        // glibc 2.36 declares pidfd_send_signal without C linkage, so it is called by number.
        ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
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
    for (const FaultProcess& process : listed()) {
        kill_fault_process(process);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

kit::EnvVar FaultProcesses::variable() const {
    return {"HOOK_FAULT_PIDS", kit::path_to_utf8(file_)};
}

std::vector<FaultProcess> FaultProcesses::listed() const {
    std::vector<FaultProcess> processes;
    std::ifstream in(file_);
    for (FaultProcess process; in >> process.pid >> process.start;) {
        processes.push_back(process);
    }
    return processes;
}

std::vector<FaultProcess> FaultProcesses::alive_after(std::chrono::milliseconds grace) const {
    const auto give_up = std::chrono::steady_clock::now() + grace;
    while (true) {
        std::vector<FaultProcess> alive;
        for (const FaultProcess& process : listed()) {
            if (fault_process_alive(process)) {
                alive.push_back(process);
            }
        }
        if (alive.empty() || std::chrono::steady_clock::now() >= give_up) {
            return alive;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace faults_test
