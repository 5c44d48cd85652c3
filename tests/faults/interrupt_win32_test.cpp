// The check program interrupted by a console event while its hooks hang in several cases at
// once: it ends soon and leaves neither a sandbox home nor a hook process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/interrupted_program_scene.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace faults_test;

// Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the export
// tells the two apart. The test uses this to skip, not fail, where Ctrl-Break cannot be delivered.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring wide(const std::string& utf8) {
    // The first call, given no buffer, only counts the UTF-16 units needed; the second fills them
    // in. The count can be below the byte count: a two-byte "é" becomes one unit.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

bool names_variable(std::wstring_view entry, std::wstring_view name) {
    // The size check comes first so that the index stays in range. For the name TMP, "tmp=C:\x"
    // matches because case is ignored, while "TMPDIR=x" fails as its fourth character is not '='.
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The check program in a process group of its own, so that a console event can be aimed at it.
class RunningProgram {
  public:
    RunningProgram(const Setting& setting, const Schedule& schedule) {
        const std::vector<std::wstring> ours = {
            L"HOOK_FAULT=idle-hang", wide(setting.pids_file.name + "=" + setting.pids_file.value),
            L"TMP=" + setting.temp.wstring(), L"TEMP=" + setting.temp.wstring()};
        std::wstring block;
        wchar_t* inherited = GetEnvironmentStringsW();
        // The block is a run of null-terminated strings closed by an empty one, so the step of
        // length plus one lands on the next entry or on the end.
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text = entry;
            bool replaced = false;
            // Inherited values of these names are dropped, or the block could hold a name twice. A
            // name added to `ours` belongs here too.
            for (const wchar_t* name : {L"HOOK_FAULT", L"HOOK_FAULT_PIDS", L"TMP", L"TEMP"}) {
                replaced = replaced || names_variable(text, name);
            }
            if (!replaced) {
                // The view leaves out the terminator, so it is put back after each entry.
                block.append(text).push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(inherited);
        for (const std::wstring& entry : ours) {
            block.append(entry).push_back(L'\0');
        }
        // This second null in a row is the empty string that marks the end of the block for
        // CreateProcessW.
        block.push_back(L'\0');

        // Quotes keep a path with spaces in one piece. The options are added unquoted, so args_for
        // must return none with spaces. For kAtOnce the path is followed by --hook_timeout=0
        // --jobs=7.
        std::wstring line = L"\"" + faults_test::kFaultyCheckProgram.wstring() + L"\"";
        for (const std::string& arg : args_for(schedule)) {
            line += L" " + wide(arg);
        }
        // The child can write through the output handle only if it is inheritable and
        // CreateProcessW is told to inherit handles.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output_ = CreateFileW(setting.output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output_;
        startup.hStdError = output_;
        // CreateProcessW may write to the command line, so it gets the string's own buffer. The
        // new group's id is the child's process id, which send_break relies on.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                            CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, block.data(),
                            nullptr, &startup, &process_)) {
            ADD_FAILURE() << "cannot start the check program: error " << GetLastError();
            // With no process handle, started() returns false and the destructor has no process to
            // end.
            process_ = {};
        }
    }

    // Never leaves the program running, whatever the test found.
    ~RunningProgram() {
        if (process_.hProcess != nullptr) {
            if (!ended_) {
                TerminateProcess(process_.hProcess, 1);
                // TerminateProcess returns before the process is gone, so the wait makes sure it
                // has ended before the test's Scene is destroyed.
                WaitForSingleObject(process_.hProcess, INFINITE);
            }
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
        if (output_ != INVALID_HANDLE_VALUE) {
            CloseHandle(output_);
        }
    }

    bool started() const { return process_.hProcess != nullptr; }
    bool send_break() const {
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId) != 0;
    }

    // The exit code once the program has ended within `limit`.
    std::optional<DWORD> wait_for_end(std::chrono::milliseconds limit) {
        // A zero exit code still counts as ended, since the optional then holds a value. The
        // handle stays signalled after the end, so repeated calls return the code again.
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
            WAIT_OBJECT_0) {
            return std::nullopt;
        }
        ended_ = true;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION process_{};
    HANDLE output_ = INVALID_HANDLE_VALUE;
    bool ended_ = false;
};

// Ctrl-C cannot be aimed at one process group, so Ctrl-Break stands for the console events; all
// of them take the same way through the program.
TEST(Interrupted, CtrlBreakEndsTheProgramAndLeavesNothing) {
    // The event reaches only processes that share this one's console, so a console must exist
    // before the child starts and inherits it. Access denied from AllocConsole means one is
    // already attached, though it has no window.
    if (GetConsoleWindow() == nullptr && !AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "no console to send Ctrl-Break through: error " << GetLastError();
    }
    // Declared before the program so that it is destroyed after it, once the program has ended.
    const Scene scene;
    RunningProgram program(scene.setting(), kAtOnce);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(scene.hangs_in_flight(program, kAtOnce)) << scene.output();

    const auto sent = Clock::now();
    if (!program.send_break()) {
        // Read at once, because the calls in running_under_wine could overwrite the last error.
        const DWORD error = GetLastError();
        if (running_under_wine()) {
            GTEST_SKIP() << "Wine refused to send Ctrl-Break: error " << error;
        }
        FAIL() << "GenerateConsoleCtrlEvent failed: error " << error;
    }
    const std::optional<DWORD> code = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    // Only a program that has not ended is excused under Wine; one that ends with another code
    // still fails below.
    if (!code && running_under_wine()) {
        GTEST_SKIP() << "Wine did not deliver Ctrl-Break to the check program's process group";
    }
    ASSERT_TRUE(code) << "still running " << kGiveUpAfter.count() << " s after Ctrl-Break";
    // This is the code a process ends with when a console event is left to its default handling,
    // so an ordinary exit fails here.
    EXPECT_EQ(*code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << scene.output();
    // An end after 12 s passes the 15 s wait but fails this 10 s bound.
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    scene.expect_nothing_left();
}

}  // namespace
