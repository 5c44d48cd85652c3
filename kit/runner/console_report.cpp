/*
 * Writes a run's progress and results to standard output in GoogleTest's layout, one method per
 * event. program_start may set silent_, which mutes the later events; iteration_start stores
 * running_, the count that iteration_end prints again; case_end reports a single record, and
 * iteration_end sums up all of them. The brief setting drops the progress lines but keeps failures
 * and totals. Steps end with a flush, so that the output is visible while cases still run.
 */
#include "kit/runner/console_report.hpp"

#include <cstdio>
#include <cstdlib>

#include "kit/files/path_text.hpp"

#ifdef _WIN32
#include <io.h>
// The two names take the same arguments on either platform, so console_colours needs no branch of
// its own.
#define KIT_ISATTY _isatty
#define KIT_FILENO _fileno
#else
#include <unistd.h>
#define KIT_ISATTY isatty
#define KIT_FILENO fileno
#endif

namespace kit {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Folds only A to Z, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Zero takes the plural: 0 gives "0 tests", 1 gives "1 test".
std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string tests_text(std::size_t count) {
    return count_text(count, "test", "tests");
}

std::string suites_text(std::size_t count) {
    return count_text(count, "test suite", "test suites");
}

// The verb follows the count too: 1 with "interrupted" gives "1 case was interrupted", 4 with "not
// started" gives "4 cases were not started".
std::string cases_text(std::size_t count, std::string_view what) {
    return std::to_string(count) + (count == 1 ? " case was " : " cases were ") + std::string(what);
}

void out(std::string_view text) {
    // Written by length, since a string_view need not end in a null character.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

std::string interruption_line(std::string_view program, const InterruptionSummary& summary) {
    return std::string(program) + ": the run was interrupted by " + summary.cause + "; " +
           cases_text(summary.interrupted, "interrupted") + ", " +
           cases_text(summary.not_started, "not started");
}

// "auto" asks the terminal; otherwise "yes", "true" and "t" in any letter case, or "1", turn
// colour on, and every other value turns it off.
bool console_colours(std::string_view flag) {
    if (equals_ignoring_case(flag, "auto")) {
        const char* term = std::getenv("TERM");
        // getenv returns null for an unset variable, and a string_view must not be built from
        // null; the empty name matches no terminal below.
        const std::string_view name = term ? term : "";
        const bool term_has_colour =
            name == "xterm" || name == "xterm-color" || name == "xterm-256color" ||
            name == "screen" || name == "screen-256color" || name == "tmux" ||
            name == "tmux-256color" || name == "rxvt-unicode" || name == "rxvt-unicode-256color" ||
            name == "linux" || name == "cygwin";
        // Both conditions must hold: output sent to a file stays plain even when TERM is "xterm".
        return KIT_ISATTY(KIT_FILENO(stdout)) != 0 && term_has_colour;
    }
    return equals_ignoring_case(flag, "yes") || equals_ignoring_case(flag, "true") ||
           equals_ignoring_case(flag, "t") || flag == "1";
}

void ConsoleReport::print(Colour colour, std::string_view text) const {
    if (!settings_.colour) {
        out(text);
        return;
    }
    out(colour == Colour::green ? "\033[0;32m"
        : colour == Colour::red ? "\033[0;31m"
                                : "\033[0;33m");
    out(text);
    // Resets the colour, or whatever is printed next would keep it.
    out("\033[m");
}

std::string ConsoleReport::full_name(std::string_view name) const {
    return settings_.suite + "." + std::string(name);
}

void ConsoleReport::program_start(const ProgramStart& event) {
    if (!event.selects_nothing) {
        return;
    }
    silent_ = true;
    // Anything still buffered for standard output goes first, so it does not turn up after the
    // message on standard error.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: --gtest_filter=%s selects no case (see --gtest_list_tests)\n",
                 settings_.program.c_str(), settings_.filter.c_str());
    std::fflush(stderr);
}

void ConsoleReport::iteration_start(const IterationStart& event) {
    // Set before the early return, because iteration_end prints this count in brief mode too.
    running_ = event.cases_running();
    if (silent_ || settings_.brief) {
        return;
    }
    // Compared with 1 and not with the current iteration, so with 3 repeats the first iteration
    // gets this heading as well.
    if (settings_.repeat != 1) {
        out("\nRepeating all tests (iteration " + std::to_string(event.iteration) + ") . . .\n\n");
    }
    if (settings_.filter != "*") {
        print(Colour::yellow, "Note: Google Test filter = " + settings_.filter + "\n");
    }
    if (settings_.shard) {
        // The index counts from 0 and is shown from 1: index 0 of 3 reads "shard 1 of 3".
        print(Colour::yellow, "Note: This is test shard " +
                                  std::to_string(settings_.shard->index + 1) + " of " +
                                  settings_.shard->total + ".\n");
    }
    if (settings_.shuffle) {
        print(Colour::yellow, "Note: Randomizing tests' orders with a seed of " +
                                  std::to_string(event.random_seed) + " .\n");
    }
    print(Colour::green, "[==========] ");
    // All cases belong to the one suite in settings_, so the number of suites is 1, or 0 when no
    // case runs.
    out("Running " + tests_text(running_) + " from " + suites_text(running_ > 0 ? 1 : 0) + ".\n");
    std::fflush(stdout);
    if (running_ > 0) {
        // The environment is set up before the first iteration and torn down after the last.
        if (event.iteration == 1) {
            print(Colour::green, "[----------] ");
            out("Global test environment set-up.\n");
            std::fflush(stdout);
        }
        print(Colour::green, "[----------] ");
        out(tests_text(running_) + " from " + settings_.suite + "\n");
        std::fflush(stdout);
    }
}

void ConsoleReport::case_start(const CaseStart& event) {
    if (silent_ || settings_.brief) {
        return;
    }
    print(Colour::green, "[ RUN      ] ");
    out(full_name(event.name) + "\n");
    // Without this flush the name of a long or hanging case could stay in the buffer while it
    // runs.
    std::fflush(stdout);
}

// The order is fixed: the failure or skip text, then the kept homes, then the result line that
// closes the case.
void ConsoleReport::case_end(const CaseRecord& record) {
    if (silent_) {
        return;
    }
    const std::string where = record.stop_file + ":" + std::to_string(record.stop_line) + ": ";
    if (record.failed()) {
        out(where + "Failure\nFailed\n" + failure_text(record) + "\n");
        std::fflush(stdout);
    } else if (record.skipped()) {
        out(where + "Skipped\n\n");
        std::fflush(stdout);
    }
    // A failed case has a replay line per run in its failure text; a passed one has no such
    // text, so its runs are named by their replay scripts.
    for (const std::filesystem::path& home : record.kept_homes) {
        out(std::string(kSandboxKeptLabel) + path_to_utf8(home) + "\n");
        if (record.passed()) {
            for (const CaseRun& run : record.runs) {
                // A case can keep several homes, so each script is listed under the home its run
                // used, and a run without a script is left out.
                if (run.record.home == home && !run.replay_script.empty()) {
                    out(std::string(kReplayScriptLabel) + path_to_utf8(run.replay_script) + "\n");
                }
            }
        }
    }
    // In brief mode a passed or skipped case gets no result line, but a skip's location and any
    // kept homes are already out and still need the flush.
    if (settings_.brief && !record.failed()) {
        std::fflush(stdout);
        return;
    }
    if (record.passed()) {
        print(Colour::green, "[       OK ] ");
    } else if (record.skipped()) {
        print(Colour::green, "[  SKIPPED ] ");
    } else {
        print(Colour::red, "[  FAILED  ] ");
    }
    out(full_name(record.name));
    // duration_ms cuts off fractions, so a case of 900 microseconds shows "(0 ms)".
    out(settings_.print_time ? " (" + std::to_string(record.duration_ms().count()) + " ms)\n"
                             : "\n");
    std::fflush(stdout);
}

void ConsoleReport::iteration_end(const IterationEnd& event) {
    if (silent_) {
        return;
    }
    std::size_t passed = 0;
    std::size_t skipped = 0;
    std::size_t failures = 0;
    // failed() is whatever is neither passed nor skipped, so each record counts once: two passed,
    // one skipped, one stopped and one interrupted give 2, 1 and 2.
    for (const CaseRecord& record : event.records) {
        passed += record.passed() ? 1 : 0;
        skipped += record.skipped() ? 1 : 0;
        failures += record.failed() ? 1 : 0;
    }
    if (!settings_.brief && running_ > 0) {
        if (settings_.print_time) {
            print(Colour::green, "[----------] ");
            out(tests_text(running_) + " from " + settings_.suite + " (" +
                std::to_string(event.suite.elapsed.count()) + " ms total)\n\n");
            std::fflush(stdout);
        }
        // Iterations count from 1, so with 3 repeats this line comes after the third alone, as the
        // set-up line comes before the first.
        if (event.iteration == settings_.repeat) {
            print(Colour::green, "[----------] ");
            out("Global test environment tear-down\n");
            std::fflush(stdout);
        }
    }
    // From here on the totals are printed in brief mode as well.
    print(Colour::green, "[==========] ");
    out(tests_text(running_) + " from " + suites_text(running_ > 0 ? 1 : 0) + " ran.");
    if (settings_.print_time) {
        out(" (" + std::to_string(event.iteration_span.elapsed.count()) + " ms total)");
    }
    out("\n");
    print(Colour::green, "[  PASSED  ] ");
    out(tests_text(passed) + ".\n");
    if (skipped > 0) {
        print(Colour::green, "[  SKIPPED ] ");
        if (settings_.brief) {
            out(tests_text(skipped) + ".\n");
        } else {
            out(tests_text(skipped) + ", listed below:\n");
            for (const CaseRecord& record : event.records) {
                if (record.skipped()) {
                    print(Colour::green, "[  SKIPPED ] ");
                    out(full_name(record.name) + "\n");
                }
            }
        }
    }
    // Brief mode leaves this list out; case_end has already printed each failure with its text.
    if (!settings_.brief && failures > 0) {
        print(Colour::red, "[  FAILED  ] ");
        out(tests_text(failures) + ", listed below:\n");
        for (const CaseRecord& record : event.records) {
            if (record.failed()) {
                print(Colour::red, "[  FAILED  ] ");
                out(full_name(record.name) + "\n");
            }
        }
        // Large enough for any count: 20 digits, the most a 64-bit size_t has, make 36 characters
        // with the text and the final null. The width of 2 pads a single digit, so 3 gives " 3
        // FAILED TESTS".
        char total[48];
        std::snprintf(total, sizeof total, "\n%2zu FAILED %s\n", failures,
                      failures == 1 ? "TEST" : "TESTS");
        out(total);
    }
    std::fflush(stdout);
    // Comes after the totals, in brief mode too, so that an interrupted iteration ends with its
    // cause.
    if (event.interruption) {
        out(interruption_line(settings_.program, *event.interruption) + "\n");
        std::fflush(stdout);
    }
}

}  // namespace kit
