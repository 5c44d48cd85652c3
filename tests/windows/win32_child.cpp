// A child for the Windows tests of kit::ChildProcess. It reports what it received through its
// standard handles, written with WriteFile so the C runtime's text mode adds no carriage returns.
//
//   args ARG...        stdout: each argument as the C runtime parsed it, each ended by a NUL;
//                      stderr: the same as CommandLineToArgvW parsed it
//   env NAME           stdout: every environment entry whose name is NAME in any case, one a line
//   handles HANDLE...  sets each event HANDLE (a number) that it holds, then prints the file
//                      types of its standard input, output and error
//   echo CODE HANDLE...  sets the events like handles, copies stdin to stdout, prints the variable
//                      HOOK_CHAIN_ROLE to stderr and exits with CODE
//   flood BYTES        writes BYTES bytes to stdout and to stderr, in turns of 4096
//   exit CODE          ends with the 32-bit exit code CODE
//   jobs               stdout: "in-job=1" or "in-job=0", whether it runs in a job, then
//                      " nested=ok" when it could put itself into a job of its own as well, or
//                      " nested=error N" with the error number
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

bool write_all(DWORD which, std::string_view bytes) {
    const HANDLE handle = GetStdHandle(which);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

unsigned long number(const wchar_t* text) {
    return static_cast<unsigned long>(std::wcstoull(text, nullptr, 0));
}

// An event handle of the parent that reached this process would be set here, and the parent sees
// it signalled.
void set_events(int count, wchar_t** values) {
    for (int i = 0; i < count; ++i) {
        SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number(values[i]))));
    }
}

std::string_view file_type(DWORD which) {
    switch (GetFileType(GetStdHandle(which))) {
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "unknown";
    }
}

int print_args(int argc, wchar_t** argv) {
    std::string crt;
    for (int i = 2; i < argc; ++i) {
        crt.append(utf8(argv[i])).push_back('\0');
    }
    int count = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count);
    if (shell == nullptr) {
        return 2;
    }
    std::string parsed;
    for (int i = 2; i < count; ++i) {
        parsed.append(utf8(shell[i])).push_back('\0');
    }
    LocalFree(shell);
    return write_all(STD_OUTPUT_HANDLE, crt) && write_all(STD_ERROR_HANDLE, parsed) ? 0 : 2;
}

int print_env(const wchar_t* name) {
    const std::size_t length = std::wcslen(name);
    std::string lines;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (std::wcslen(entry) > length && entry[length] == L'=' &&
            CompareStringOrdinal(entry, static_cast<int>(length), name, static_cast<int>(length),
                                 TRUE) == CSTR_EQUAL) {
            lines.append(utf8(entry)).push_back('\n');
        }
    }
    FreeEnvironmentStringsW(block);
    return write_all(STD_OUTPUT_HANDLE, lines) ? 0 : 2;
}

int print_handles(int count, wchar_t** values) {
    set_events(count, values);
    std::string types;
    types.append(file_type(STD_INPUT_HANDLE)).push_back(' ');
    types.append(file_type(STD_OUTPUT_HANDLE)).push_back(' ');
    types.append(file_type(STD_ERROR_HANDLE));
    return write_all(STD_OUTPUT_HANDLE, types) ? 0 : 2;
}

int echo(const wchar_t* code, int count, wchar_t** values) {
    set_events(count, values);
    std::string input;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        input.append(buffer, got);
    }
    wchar_t role[256] = L"";
    GetEnvironmentVariableW(L"HOOK_CHAIN_ROLE", role, 256);
    if (!write_all(STD_OUTPUT_HANDLE, input) || !write_all(STD_ERROR_HANDLE, utf8(role))) {
        return 2;
    }
    return static_cast<int>(number(code));
}

int flood(const wchar_t* bytes) {
    const std::string chunk(4096, 'x');
    for (unsigned long left = number(bytes); left > 0;) {
        const std::string_view part(chunk.data(), left < chunk.size() ? left : chunk.size());
        if (!write_all(STD_OUTPUT_HANDLE, part) || !write_all(STD_ERROR_HANDLE, part)) {
            return 2;
        }
        left -= static_cast<unsigned long>(part.size());
    }
    return 0;
}

int report_jobs() {
    BOOL in_job = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
        return 2;
    }
    std::string report = in_job ? "in-job=1" : "in-job=0";
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr && AssignProcessToJobObject(job, GetCurrentProcess())) {
        report.append(" nested=ok");
    } else {
        report.append(" nested=error ").append(std::to_string(GetLastError()));
    }
    return write_all(STD_OUTPUT_HANDLE, report) ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        return print_args(argc, argv);
    }
    if (mode == L"env" && argc == 3) {
        return print_env(argv[2]);
    }
    if (mode == L"handles") {
        return print_handles(argc - 2, argv + 2);
    }
    if (mode == L"echo" && argc >= 3) {
        return echo(argv[2], argc - 3, argv + 3);
    }
    if (mode == L"flood" && argc == 3) {
        return flood(argv[2]);
    }
    if (mode == L"jobs") {
        return report_jobs();
    }
    if (mode == L"exit" && argc == 3) {
        ExitProcess(static_cast<UINT>(number(argv[2])));
    }
    return 64;
}
