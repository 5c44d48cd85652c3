// The fault hook: a hook executable for the self-tests that behaves exactly like the stand-in
// hook, unless HOOK_FAULT names faults (one, or several joined by commas), which it then shows
// (see faults.cpp).
//
// It runs the stand-in with the same arguments, environment and standard input, then applies the
// fault's step for this subcommand to the output, the exit code or what lies in the sandbox. A
// fault the catalog does not know, or one that finds nothing to break, ends it with exit code 125
// and a line on standard error, which every case reports as a failure.
//
// With HOOK_RECORD set, it first appends what it was given to that file (see recording.hpp).
//
// Run as `fault-hook-sleep <seconds> <report>`, it reports that it runs and sleeps: the process
// that some faults leave behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "kit/process/child_process.hpp"
#include "tests/faults/fault_hook/background.hpp"
#include "tests/faults/fault_hook/faults.hpp"
#include "tests/faults/fault_hook/hook_call.hpp"
#include "tests/faults/fault_hook/recording.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kFaultHookBroken = 125;

void run_stand_in(fault_hook::HookCall& call) {
    kit::ChildProcess child;
    // Not a tree of its own: whoever kills the fault hook's tree, such as a run at its deadline,
    // must reach the stand-in as well.
    if (const std::error_code error =
            child.start({STAND_IN_HOOK_PATH, call.args, {}, /*own_tree=*/false})) {
        throw std::runtime_error("cannot start the stand-in hook: " + error.message());
    }
    // A hook may end without reading its input; the pipe then breaks, and that is no fault.
    if (const std::error_code error = child.write_input(call.input);
        error && error != std::errc::broken_pipe) {
        throw std::runtime_error("cannot feed the stand-in hook: " + error.message());
    }
    child.close_input();
    kit::ChildOutput output;
    if (const std::error_code error = child.collect(output)) {
        throw std::runtime_error("cannot collect the stand-in hook: " + error.message());
    }
    if (output.exit_code < 0) {
        throw std::runtime_error("the stand-in hook ended by signal " +
                                 std::to_string(-output.exit_code));
    }
    call.out = std::move(output.out);
    call.err = std::move(output.err);
    call.exit_code = output.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes exactly as they are: no line-feed translation on any stream.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc == 4 && argv[1] == fault_hook::kSleepCommand) {
        fault_hook::report_sleeper_runs(argv[3]);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
    const char* fault_variable = std::getenv("HOOK_FAULT");
    const std::string fault = fault_variable != nullptr ? fault_variable : "";
    try {
        fault_hook::HookCall call;
        call.args.assign(argv + 1, argv + argc);
        call.input.assign(std::istreambuf_iterator<char>(std::cin), {});
        record_call(call);
        const auto steps = fault_hook::steps_of(fault);

        bool replaced = false;
        for (const fault_hook::FaultStep* step : steps) {
            replaced |= step->command == call.command() &&
                        step->stage == fault_hook::Stage::instead_of_stand_in;
        }
        if (!replaced) {
            run_stand_in(call);
        }
        for (const fault_hook::FaultStep* step : steps) {
            if (step->command == call.command()) {
                step->apply(call);
            }
        }
        std::fwrite(call.out.data(), 1, call.out.size(), stdout);
        std::fwrite(call.err.data(), 1, call.err.size(), stderr);
        return call.exit_code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fault_hook: %s: %s\n", fault.c_str(), error.what());
        return kFaultHookBroken;
    }
}
