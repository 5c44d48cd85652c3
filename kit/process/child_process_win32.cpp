// Win32 body of ChildProcess: CreateProcessW with the three pipe ends as the only handles the
// child inherits (pipes_win32, inherited_handle_list_win32), and overlapped reads that drain
// standard output and standard error together.
//
// The tree is a job object. The child is created suspended, put into its job and only then
// resumed, so it runs no code outside the job; every process it starts is in the job too, also
// when it makes jobs of its own (jobs nest). A process created with CREATE_BREAKAWAY_FROM_JOB
// leaves the job only where the job allows it, and these jobs set no breakaway limit; what can
// still escape is a process started on the child's behalf by something outside the job (a
// service, the task scheduler, WMI). That is accepted: a hook has no reason to go that way, and
// the run still ends at its limits whatever holds the pipes.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"
#include "kit/platform/win32_handle.hpp"
#include "kit/process/child_environment_win32.hpp"
#include "kit/process/child_process.hpp"
#include "kit/process/child_process_handles_win32.hpp"
#include "kit/process/collect_clock.hpp"
#include "kit/process/inherited_handle_list_win32.hpp"
#include "kit/process/output_capture.hpp"
#include "kit/process/pipes_win32.hpp"
#include "kit/process/process_tree.hpp"
#include "kit/process/windows_command_line.hpp"

namespace kit {
namespace {

using win32::child_environment;
using win32::InheritedHandleList;
using win32::make_input_pipe;
using win32::make_output_pipe;
using win32::Pipe;
using win32::PipeReader;

std::error_code last_error() {
    return last_win32_error();
}

// The arguments in UTF-16 after the program; ill-formed UTF-8 is an error rather than a silently
// altered argument.
std::error_code command_line(const std::wstring& program, const std::vector<std::string>& args,
                             std::wstring& line) {
    std::vector<std::wstring> wide(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (auto error = widen_utf8(args[i], wide[i])) {
            return error;
        }
    }
    line = windows_command_line(program, wide);
    return {};
}

using Clock = std::chrono::steady_clock;

// The exit code a killed tree's processes end with.
constexpr UINT kKilledExitCode = ERROR_PROCESS_ABORTED;

// The job or, for a child without a tree of its own, the process.
class Tree final : public ProcessTree {
  public:
    Tree(Win32Handle job, Win32Handle process)
        : job_(std::move(job)), process_(std::move(process)) {}

  private:
    void end_every_process() override {
        if (job_) {
            TerminateJobObject(job_.get(), kKilledExitCode);
        } else {
            TerminateProcess(process_.get(), kKilledExitCode);
        }
    }

    Win32Handle job_;
    Win32Handle process_;
};

// The wait of WaitForMultipleObjects until the limit that counts now; INFINITE for none.
DWORD wait_milliseconds(const CollectClock& clock, Clock::time_point now) {
    const std::optional<long long> left = clock.milliseconds_left(now, INFINITE - 1);
    return left ? static_cast<DWORD>(*left) : INFINITE;
}

}  // namespace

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

    Win32Handle job;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (request.own_tree) {
        // No limits on the job: closing its handle kills nothing, so a child that the run lets
        // go of ends on its own.
        job = Win32Handle(CreateJobObjectW(nullptr, nullptr));
        if (!job) {
            return last_error();
        }
        // A process group of its own, as on POSIX: the console's Ctrl-C is then the check
        // program's alone, which kills the tree and reports the run as interrupted.
        flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    }

    auto handles = std::make_unique<Handles>();
    handles->started = Clock::now();
    // The program is given by its path, so CreateProcessW never searches for it.
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), nullptr, &startup.StartupInfo, &info)) {
        return last_error();
    }
    Win32Handle thread(info.hThread);
    handles->process = Win32Handle(info.hProcess);
    // A child that cannot be given its tree is ended before it has run any code of its own
    // (or, without a job, before it is handed to anyone).
    const auto abandon = [&] {
        const std::error_code error = last_error();
        TerminateProcess(handles->process.get(), kKilledExitCode);
        WaitForSingleObject(handles->process.get(), INFINITE);
        return error;
    };
    Win32Handle process_for_tree;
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
        process_for_tree = Win32Handle(duplicate);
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

std::error_code ChildProcess::collect_started(ChildOutput& output, const RunLimits& limits) {
    Handles& h = *handles_;
    CollectClock clock(h.started, limits);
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
            if (clock.expired(now) != CollectEnd::finished) {
                // This process may not have run for a while (suspended, or its Unix process
                // stopped under Wine) and seen nothing of what happened meanwhile: the exit
                // first, then the pipes, once more, not waiting.
                if (!clock.child_has_exited() &&
                    WaitForSingleObject(h.process.get(), 0) == WAIT_OBJECT_0) {
                    clock.child_exited();
                }
                for (PipeReader* reader : readers) {
                    if (auto error = reader->read_without_waiting()) {
                        return error;
                    }
                }
                if (out_capture.over_ceiling() || err_capture.over_ceiling()) {
                    output.end = out_capture.over_ceiling() ? CollectEnd::stdout_over_ceiling
                                                            : CollectEnd::stderr_over_ceiling;
                } else if (!clock.child_has_exited() || !out.at_end() || !err.at_end()) {
                    output.end = clock.expired(now);
                }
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
    output.exit_seen_past_deadline = clock.exit_seen_past_limit();
    // The 32 bits as they are: a child that crashed ends with its NTSTATUS, so an access
    // violation (0xC0000005) reads as -1073741819.
    output.exit_code = static_cast<std::int32_t>(code);
    return {};
}

}  // namespace kit
