#include "tests/faults/check_program.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace faults_test {

bool as_ordinary_user(std::filesystem::path& program, std::vector<std::string>& args) {
#ifdef _WIN32
    (void)program;
    (void)args;
    return false;
#else
    if (geteuid() != 0) {
        return true;
    }
    if (!std::filesystem::exists(kSetpriv)) {
        return false;
    }
    args.insert(args.begin(),
                {"--bounding-set=-dac_override,-dac_read_search", "--", program.string()});
    program = kSetpriv;
    return true;
#endif
}

ProgramRun run_check_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::vector<kit::EnvVar>& env) {
    ProgramRun run;
    kit::ChildProcess child;
    std::error_code error = child.start({program, args, env});
    if (!error) {
        child.close_input();
        kit::ChildOutput output;
        error = child.collect(output);
        run.exit_code = output.exit_code;
        run.output = output.out + output.err;
#ifdef _WIN32
        // The report is text, which Windows writes with CR LF line ends.
        for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;) {
            run.output.erase(at, 1);
        }
#endif
    }
    if (error) {
        ADD_FAILURE() << program << ": " << error.message();
    }
    return run;
}

ProgramRun run_faulty_case(std::string_view fault, std::string_view case_name) {
    return run_check_program(kFaultyCheckProgram, {filter_for(case_name)},
                             {{"HOOK_FAULT", std::string(fault)}});
}

std::string filter_for(std::string_view case_name) {
    return "--gtest_filter=hook_chain." + std::string(case_name);
}

std::string framed_stop_message(std::string_view message) {
    return "Failed\n" + std::string(message) + "\n\n";
}

std::string ok_line(std::string_view case_name) {
    return "[       OK ] hook_chain." + std::string(case_name) + " (";
}

std::string failed_line(std::string_view case_name) {
    return "[  FAILED  ] hook_chain." + std::string(case_name) + " (";
}

std::string run_line(std::string_view case_name) {
    return "[ RUN      ] hook_chain." + std::string(case_name) + "\n";
}

bool reports_runs(const std::string& output, int runs) {
    const auto listed = [&](int n) {
        return output.find("\nrun " + std::to_string(n) + ": ") != std::string::npos;
    };
    return listed(runs) && !listed(runs + 1);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace faults_test
