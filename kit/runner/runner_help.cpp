#include "kit/runner/runner_help.hpp"

#include "kit/files/path_text.hpp"
#include "kit/process/run_limits.hpp"
#include "kit/runner/gtest_flags.hpp"

namespace kit {
namespace {

// Each flag's usage, then its help from the description column on.
void append_gtest_flags(std::string& text) {
    constexpr std::size_t kColumn = 36;
    for (const SupportedGTestFlag& flag : supported_gtest_flags()) {
        text.append("  ").append(flag.usage);
        const std::size_t used = 2 + flag.usage.size();
        if (used + 2 > kColumn) {
            text.append("\n").append(kColumn, ' ');
        } else {
            text.append(kColumn - used, ' ');
        }
        for (const char c : flag.help) {
            text.push_back(c);
            if (c == '\n') {
                text.append(kColumn, ' ');
            }
        }
        text.append("\n");
    }
}

}  // namespace

std::string runner_help(std::string_view program, std::span<const CaseEntry> table,
                        const std::filesystem::path& hook, unsigned default_jobs) {
    std::string text;
    text.append(program).append(": end-to-end checks of the hook executable\n  ");
    text.append(path_to_utf8(hook)).append("\n\nUsage: ").append(program);
    text.append(
        " [OPTION]...\n"
        "\n"
        "Runs the selected cases, by default all of them, and reports each in the order below.\n"
        "Exit status: 0 when every selected case passed; 101 when a case failed, the command\n"
        "line is invalid (a report file that cannot be written included), the filter selects\n"
        "no case, --gtest_repeat=0 runs none, or the report could not be written to standard\n"
        "output (one line on standard error says so).\n"
#ifdef _WIN32
        "Interrupted (Ctrl-C, Ctrl-Break, the console closed), it ends with\n"
        "STATUS_CONTROL_C_EXIT.\n"
#else
        "Interrupted (SIGINT, SIGTERM, SIGHUP), it ends as that signal would.\n"
#endif
        "\n"
        "Each case makes its sandbox home, a hidden folder .tmpXXXXXX, in the temporary folder:\n"
#ifdef _WIN32
        "  the folder TMP names, else TEMP, else USERPROFILE (as GetTempPathW chooses).\n"
#else
        "  the folder TMPDIR names, else TMP, TEMP or TEMPDIR, else /tmp.\n"
#endif
        "Each run of the hook executable inherits this program's environment and working\n"
        "folder, with four variables set over it: HOME and USERPROFILE (the case's home),\n"
        "KVT_HOME (its .kvt folder) and, for hook-check and hook-idle, VESK_SESSION_ID.\n"
        "deliver gets no VESK_SESSION_ID of its own; it inherits this program's, if any.\n"
        "\n"
        "Documentation, in the hook_chain sources: README.md; docs/running.md (these options),\n"
        "docs/debugging.md (the report of a failed case, replays), docs/hook-contract.md\n"
        "(what the hook executable must do to pass), docs/windows.md (Windows).\n"
        "\n"
        "Options of this program:\n"
        "  --hook_timeout=SECONDS\n"
        "      Kill a run of the hook executable, with every process it started, when it has\n"
        "      not finished after SECONDS, and fail its case. A whole number; 0 for no limit.\n"
        "      Default: ");
    text.append(std::to_string(kDefaultHookTimeout.count()));
    text.append(
        ".\n"
        "  --jobs=N\n"
        "      Run up to N cases at once, each on a thread of its own; 1 runs them one after\n"
        "      the other. Default: the number of selected cases or of hardware threads,\n"
        "      whichever is fewer (here: ");
    text.append(std::to_string(default_jobs));
    text.append(
        " for all cases). With --gtest_shuffle,\n"
        "      --gtest_break_on_failure or --gtest_fail_fast the cases run one after the other.\n"
        "  --keep_sandbox=failed|all\n"
        "      Leave the sandbox home of every failed case (failed) or of every case (all) in\n"
        "      the temporary folder, and report it as \"sandbox kept: PATH\". Beside it, in\n"
        "      PATH.runs, each run of the hook executable keeps a folder: a copy of the home\n"
        "      as it was just before the run (home), the run's standard input (stdin), and\n"
        "      its standard output and error byte for byte (stdout, stderr). The report\n"
        "      gives each run a \"replay:\" command that runs it again against that copy.\n"
        "      An interrupted case keeps nothing. Default: every home is removed as its case\n"
        "      ends.\n"
#ifdef _WIN32
        "  -h, --help, -?, /?\n"
#else
        "  -h, --help\n"
#endif
        "      Print this help and exit.\n"
        "\n"
        "GoogleTest options that this program supports (no other is accepted):\n");
    append_gtest_flags(text);
    text.append(
        "\n"
        "Cases:\n");
    for (const CaseEntry& entry : table) {
        text.append("  hook_chain.").append(entry.name).append("\n");
    }
    return text;
}

}  // namespace kit
