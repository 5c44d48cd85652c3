// Win32 implementation of ChildProcess: CreateProcessW with the three pipe ends as the only handles
// the child inherits, and overlapped reads that drain standard output and standard error together.
//
// The tree is a job object. The child is created suspended, put into its job and only then
// resumed, so it runs no code outside the job; every process it starts is in the job too, also
// when it makes jobs of its own (jobs nest). A process created with CREATE_BREAKAWAY_FROM_JOB
// leaves the job only where the job allows it, and these jobs set no breakaway limit; what can
// still escape is a process started on the child's behalf by something outside the job (a
// service, the task scheduler, WMI). That is accepted: a hook has no reason to go that way, and
// the run still ends at its limits whatever holds the pipes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/files/win32_error.hpp"
#include "kit/invocation/process/child_process.hpp"
#include "kit/invocation/process/collect_clock.hpp"
#include "kit/invocation/process/output_capture.hpp"

namespace kit {
namespace {

constexpr DWORD kPipeBufferBytes = 65536;
constexpr DWORD kReadChunkBytes = 65536;

std::error_code last_error() {
    return last_win32_error();
}

// UTF-8 to UTF-16; ill-formed input is an error rather than a silently altered argument.
std::error_code widen(std::string_view text, std::wstring& result) {
    result.clear();
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length == 0) {
        return last_error();
    }
    result.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length);
    return {};
}

// Owns one kernel handle.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    HANDLE handle_ = nullptr;
};

struct Pipe {
    Handle read;
    Handle write;
};

// Only the child's ends are inheritable, and only CreateProcessW calls that name them in their
// handle list hand them on.
std::error_code make_inheritable(const Handle& handle) {
    if (!SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return last_error();
    }
    return {};
}

// Standard input: an anonymous pipe, written synchronously by this process.
std::error_code make_input_pipe(Pipe& pipe) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, kPipeBufferBytes)) {
        return last_error();
    }
    pipe.read = Handle(read);
    pipe.write = Handle(write);
    return make_inheritable(pipe.read);
}

// Standard output and standard error: anonymous pipes cannot be read with overlapped I/O, so each
// is a named pipe whose read end is overlapped. The name is unique to this process and thread, the
// first instance is required (a name already taken is skipped) and the one client is this
// process itself, opening the child's end right away.
std::error_code make_output_pipe(Pipe& pipe) {
    thread_local unsigned long long sequence = 0;  // per thread, so no lock
    constexpr int kAttempts = 1024;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::wstring name =
            L"\\\\.\\pipe\\hook_chain-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetCurrentThreadId()) + L"-" + std::to_wstring(++sequence);
        Handle server(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kPipeBufferBytes, kPipeBufferBytes, 0, nullptr));
        if (!server) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
                continue;  // a pipe of that name exists already
            }
            return win32_error(error);
        }
        Handle client(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        if (!client) {
            return last_error();
        }
        pipe.read = std::move(server);
        pipe.write = std::move(client);
        return make_inheritable(pipe.write);
    }
    return win32_error(ERROR_PIPE_BUSY);
}

// Quotes one argument so that CommandLineToArgvW and the C runtime's argv parser give it back
// unchanged: backslashes count only before a quotation mark, where they are doubled and the mark
// is escaped; the closing quote doubles the backslashes before it. Written by hand because Windows
// has the parser but no quoter.
void append_quoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(arg);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The program name is parsed by a simpler rule (everything up to the next quotation mark, which a
// file name cannot hold), so it is only enclosed in quotation marks.
std::error_code command_line(const std::wstring& program, const std::vector<std::string>& args,
                             std::wstring& line) {
    line = L"\"" + program + L"\"";
    std::wstring wide;
    for (const std::string& arg : args) {
        if (auto error = widen(arg, wide)) {
            return error;
        }
        line.push_back(L' ');
        append_quoted(line, wide);
    }
    return {};
}

std::wstring_view entry_name(std::wstring_view entry) {
    // Entries such as "=C:=C:\dir" (a drive's current directory) start with '='; the name ends at
    // the next one.
    return entry.substr(0, entry.find(L'=', 1));
}

// Windows compares variable names without regard to case.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct EnvironmentStrings {
    struct Free {
        void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
    };
    std::unique_ptr<wchar_t, Free> block{GetEnvironmentStringsW()};
};

// The inherited environment with `extra` set over it in the order given, as a Unicode environment
// block. An inherited "Home" is replaced by "HOME", never kept beside it.
std::error_code child_environment(const std::vector<EnvVar>& extra, std::wstring& block) {
    std::vector<std::wstring> entries;
    const EnvironmentStrings inherited;
    if (!inherited.block) {
        return last_error();
    }
    for (const wchar_t* entry = inherited.block.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.emplace_back(text);
        entry += text.size() + 1;
    }
    std::wstring name;
    std::wstring value;
    for (const EnvVar& var : extra) {
        if (auto error = widen(var.name, name)) {
            return error;
        }
        if (auto error = widen(var.value, value)) {
            return error;
        }
        std::erase_if(
            entries, [&](const std::wstring& entry) { return same_name(entry_name(entry), name); });
        entries.push_back(name + L"=" + value);
    }
    block.clear();
    for (const std::wstring& entry : entries) {
        block.append(entry).push_back(L'\0');
    }
    block.push_back(L'\0');
    if (entries.empty()) {
        block.push_back(L'\0');  // an empty block is still two NULs
    }
    return {};
}

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly the child's three standard handles. With it,
// CreateProcessW hands the child those handles and no other inheritable handle of this process,
// such as the pipe ends of a run on another thread.
class InheritedHandleList {
  public:
    InheritedHandleList() = default;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (initialized_) {
            DeleteProcThreadAttributeList(get());
        }
    }

    std::error_code init(HANDLE input, HANDLE output, HANDLE error) {
        handles_ = {input, output, error};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) {
            return last_error();
        }
        initialized_ = true;
        // The list keeps a pointer to handles_, which lives as long as this object.
        if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return last_error();
        }
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::array<HANDLE, 3> handles_{};
    std::vector<std::byte> storage_;
    bool initialized_ = false;
};

// One output pipe being drained, with at most one overlapped read in flight. Neither copied nor
// moved: the system writes into its OVERLAPPED and buffer until the read has finished.
class PipeReader {
  public:
    PipeReader(HANDLE pipe, OutputCapture& sink)
        : pipe_(pipe), sink_(sink), buffer_(kReadChunkBytes) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() {
        if (in_flight_) {
            CancelIoEx(pipe_, &overlapped_);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
        }
    }

    std::error_code start() {
        event_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) {
            return last_error();
        }
        return issue_read();
    }

    bool at_end() const { return at_end_; }
    HANDLE event() const { return event_.get(); }

    // Takes the bytes of a read that has finished and starts the next read, unless the stream
    // has passed its ceiling. A read still in flight is left alone.
    std::error_code take_finished_read() {
        DWORD got = 0;
        if (!GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) {
                return {};
            }
            in_flight_ = false;
            return end_or_error(error);
        }
        in_flight_ = false;
        if (!sink_.append(buffer_.data(), got)) {
            return {};
        }
        return issue_read();
    }

  private:
    // Whether the read finishes at once or later, the event is set when it has, and
    // take_finished_read collects it.
    std::error_code issue_read() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        if (ReadFile(pipe_, buffer_.data(), kReadChunkBytes, nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            in_flight_ = true;
            return {};
        }
        return end_or_error(GetLastError());
    }

    // The child closing its end (by exiting or otherwise) is the end of the stream.
    std::error_code end_or_error(DWORD error) {
        if (error == ERROR_BROKEN_PIPE) {
            at_end_ = true;
            return {};
        }
        return win32_error(error);
    }

    HANDLE pipe_;
    OutputCapture& sink_;
    std::vector<char> buffer_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool in_flight_ = false;
    bool at_end_ = false;
};

using Clock = std::chrono::steady_clock;

// The exit code a killed tree's processes end with.
constexpr UINT kKilledExitCode = ERROR_PROCESS_ABORTED;

// What the owner of a child and the killers of its tree share: the job (or, for a child without
// a tree of its own, the process), ended under the lock unless the owner has collected the child.
class Tree {
  public:
    Tree(Handle job, Handle process) : job_(std::move(job)), process_(std::move(process)) {}

    void kill() {
        const std::lock_guard lock(mutex_);
        if (collected_) {
            return;
        }
        if (job_) {
            TerminateJobObject(job_.get(), kKilledExitCode);
        } else {
            TerminateProcess(process_.get(), kKilledExitCode);
        }
    }

    void mark_collected() {
        const std::lock_guard lock(mutex_);
        collected_ = true;
    }

  private:
    std::mutex mutex_;
    Handle job_;
    Handle process_;
    bool collected_ = false;
};

// The wait of WaitForMultipleObjects until the limit that counts now; INFINITE for none.
DWORD wait_milliseconds(const CollectClock& clock, Clock::time_point now) {
    const std::optional<long long> left = clock.milliseconds_left(now, INFINITE - 1);
    return left ? static_cast<DWORD>(*left) : INFINITE;
}

}  // namespace

struct ChildProcess::Handles {
    Handle process;
    Handle input;   // write end of the child's standard input
    Handle output;  // overlapped read end of its standard output
    Handle error;   // overlapped read end of its standard error
    Clock::time_point started;
    std::shared_ptr<Tree> tree;
};

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
// The Handle members close the pipe ends and the process handle; the child is left to end on its
// own.
ChildProcess::~ChildProcess() = default;

std::error_code ChildProcess::start(const ChildSpec& request) {
    Pipe in, out, err;
    if (auto error = make_input_pipe(in)) {
        return error;
    }
    for (Pipe* pipe : {&out, &err}) {
        if (auto error = make_output_pipe(*pipe)) {
            return error;
        }
    }

    std::wstring program = std::filesystem::path(request.program).make_preferred().native();
    std::wstring line;
    if (auto error = command_line(program, request.args, line)) {
        return error;
    }
    std::wstring environment;
    if (auto error = child_environment(request.extra_env, environment)) {
        return error;
    }
    InheritedHandleList inherited;
    if (auto error = inherited.init(in.read.get(), out.write.get(), err.write.get())) {
        return error;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = inherited.get();

    Handle job;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (request.own_tree) {
        // No limits on the job: closing its handle kills nothing, so a child that the run lets
        // go of ends on its own.
        job = Handle(CreateJobObjectW(nullptr, nullptr));
        if (!job) {
            return last_error();
        }
        flags |= CREATE_SUSPENDED;
    }

    auto handles = std::make_unique<Handles>();
    handles->started = Clock::now();
    // The program is given by its path, so CreateProcessW never searches for it.
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), nullptr, &startup.StartupInfo, &info)) {
        return last_error();
    }
    Handle thread(info.hThread);
    handles->process = Handle(info.hProcess);
    // A child that cannot be given its tree is ended before it has run any code of its own
    // (or, without a job, before it is handed to anyone).
    const auto abandon = [&] {
        const std::error_code error = last_error();
        TerminateProcess(handles->process.get(), kKilledExitCode);
        WaitForSingleObject(handles->process.get(), INFINITE);
        return error;
    };
    Handle process_for_tree;
    if (job) {
        if (!AssignProcessToJobObject(job.get(), handles->process.get()) ||
            ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            return abandon();
        }
    } else {
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handles->process.get(), GetCurrentProcess(),
                             &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            return abandon();
        }
        process_for_tree = Handle(duplicate);
    }
    handles->tree = std::make_shared<Tree>(std::move(job), std::move(process_for_tree));
    handles->input = std::move(in.write);
    handles->output = std::move(out.read);
    handles->error = std::move(err.read);
    handles_ = std::move(handles);
    // The child's ends close here, so the pipes reach end of file once the child lets go of them.
    return {};
}

std::error_code ChildProcess::write_input(std::string_view bytes) {
    if (!handles_ || !handles_->input) {
        return win32_error(ERROR_INVALID_HANDLE);
    }
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handles_->input.get(), bytes.data(), chunk, &written, nullptr)) {
            return last_error();  // for a child that closed its input: the pipe is being closed
        }
        if (written == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        bytes.remove_prefix(written);
    }
    return {};
}

void ChildProcess::close_input() {
    if (handles_) {
        handles_->input.reset();
    }
}

std::function<void()> ChildProcess::tree_killer() const {
    if (!handles_) {
        return {};
    }
    return [tree = handles_->tree] { tree->kill(); };
}

std::error_code ChildProcess::collect(ChildOutput& output) {
    return collect(output, RunLimits{.deadline = std::nullopt});
}

std::error_code ChildProcess::collect(ChildOutput& output, const RunLimits& limits) {
    if (!handles_) {
        return std::make_error_code(std::errc::no_child_process);
    }
    close_input();
    Handles& h = *handles_;
    CollectClock clock(h.started, limits);
    output.end = CollectEnd::finished;
    OutputCapture out_capture(limits.output_ceiling);
    OutputCapture err_capture(limits.output_ceiling);
    {
        PipeReader out(h.output.get(), out_capture);
        PipeReader err(h.error.get(), err_capture);
        std::array<PipeReader*, 2> readers = {&out, &err};
        for (PipeReader* reader : readers) {
            if (auto error = reader->start()) {
                return error;
            }
        }
        while (!clock.child_has_exited() || !out.at_end() || !err.at_end()) {
            const Clock::time_point now = Clock::now();
            output.end = clock.expired(now);
            if (output.end != CollectEnd::finished) {
                break;
            }
            std::array<HANDLE, 3> events{};
            DWORD count = 0;
            for (PipeReader* reader : readers) {
                if (!reader->at_end()) {
                    events[count++] = reader->event();
                }
            }
            if (!clock.child_has_exited()) {
                events[count++] = h.process.get();
            }
            if (WaitForMultipleObjects(count, events.data(), FALSE,
                                       wait_milliseconds(clock, now)) == WAIT_FAILED) {
                return last_error();
            }
            // Every finished read is taken, not only the first, so neither stream waits on the
            // other.
            for (PipeReader* reader : readers) {
                if (!reader->at_end()) {
                    if (auto error = reader->take_finished_read()) {
                        return error;
                    }
                }
            }
            if (out_capture.over_ceiling() || err_capture.over_ceiling()) {
                output.end = out_capture.over_ceiling() ? CollectEnd::stdout_over_ceiling
                                                        : CollectEnd::stderr_over_ceiling;
                break;
            }
            if (!clock.child_has_exited() &&
                WaitForSingleObject(h.process.get(), 0) == WAIT_OBJECT_0) {
                clock.child_exited();
            }
        }
        if (output.end != CollectEnd::finished) {
            h.tree->kill();
        }
        // Leaving the block cancels a read still in flight: whatever holds that pipe now has
        // escaped the kill, and the run does not wait for it.
    }
    h.output.reset();
    h.error.reset();

    if (WaitForSingleObject(h.process.get(), INFINITE) == WAIT_FAILED) {
        return last_error();
    }
    h.tree->mark_collected();
    DWORD code = 0;
    if (!GetExitCodeProcess(h.process.get(), &code)) {
        return last_error();
    }
    h.process.reset();
    output.out = out_capture.take();
    output.err = err_capture.take();
    output.exited_after = clock.exited_after();
    // The 32 bits as they are: a child that crashed ends with its NTSTATUS, so an access
    // violation (0xC0000005) reads as -1073741819.
    output.exit_code = static_cast<std::int32_t>(code);
    return {};
}

}  // namespace kit
