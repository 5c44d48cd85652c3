// vesk: the hook executable that an assistant host runs for each agent session.
//
//   vesk hook-check                 while the agent is busy: print its waiting messages
//   vesk hook-idle                  on the host's Stop event: mark the agent idle
//   vesk deliver <agent> <sender>   hand standard input to an agent as a message
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "hook/commands.hpp"
#include "hook/hook_error.hpp"
#include "hook/process_inputs.hpp"
#include "hook/spool.hpp"
#include "hook/standard_streams.hpp"
#include "hook/utf8_text.hpp"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: vesk <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  hook-check                 run by the host while the agent is busy: clears .idle-ready\n"
    "                             and prints the agent's waiting messages as hook output\n"
    "  hook-idle                  run by the host on the Stop event: creates .idle-ready\n"
    "  deliver <agent> <sender>   spools standard input as a message from <sender> to <agent>\n"
    "                             and creates its .has-messages\n"
    "  --help                     show this text\n"
    "  --version                  show the version\n"
    "\n"
    "The hook commands read the host's JSON event on standard input and take the session from\n"
    "VESK_SESSION_ID or the event's session_id. Data lives in KVT_HOME, else in .kvt under HOME\n"
    "or USERPROFILE.\n"
    "\n"
    "deliver waits up to 120 s for a spool that other vesk runs hold, then fails saying so;\n"
    "hook-check waits up to 5 s and leaves the messages pending for the next call.\n"
    "\n"
    "Exit status: the hook commands always exit 0 and report a problem on standard error;\n"
    "deliver exits 1 when it fails and 2 on a bad command line.\n";
static_assert(vesk::kDeliverSpoolBudget == std::chrono::seconds(120) &&
                  vesk::kHookCheckSpoolBudget == std::chrono::seconds(5),
              "the usage text states both budgets");

using Command = void (*)(const std::vector<std::string>&);

// A hook's non-zero status disturbs the host, so a hook command reports its problem and exits 0.
int run_hook_command(Command command, const std::vector<std::string>& arguments) {
    try {
        command(arguments);
    } catch (const vesk::OutputStalled& error) {
        // Everything is rolled back and closed by now; only the blocked write is left, and a
        // normal exit would wait for it while flushing standard output.
        vesk::report_error(error.what());
        std::_Exit(kExitSuccess);
    } catch (const std::exception& error) {
        vesk::report_error(error.what());
    } catch (...) {
        vesk::report_error("unexpected error");
    }
    return kExitSuccess;
}

int run_deliver(const std::vector<std::string>& arguments) {
    try {
        vesk::deliver(arguments);
        return kExitSuccess;
    } catch (const vesk::UsageError& error) {
        vesk::report_error(std::string(error.what()) + " (usage: vesk deliver <agent> <sender>)");
        return kExitUsage;
    } catch (const std::exception& error) {
        vesk::report_error(error.what());
    } catch (...) {
        vesk::report_error("unexpected error");
    }
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    vesk::prepare_standard_streams();
    std::vector<std::string> arguments = vesk::utf8_arguments(argc, argv);
    if (arguments.empty()) {
        vesk::report_error("no command given");
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());

    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (command == "--version") {
        std::fputs("vesk " VESK_VERSION "\n", stdout);
        return kExitSuccess;
    }
    if (command == "hook-check") {
        return run_hook_command(vesk::hook_check, arguments);
    }
    if (command == "hook-idle") {
        return run_hook_command(vesk::hook_idle, arguments);
    }
    if (command == "deliver") {
        return run_deliver(arguments);
    }
    vesk::report_error("unknown command " + vesk::quote_shortened(command));
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
