// What every fault table asks of a case that a fault stopped.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"

namespace faults_test {

// The check program failed the case with exactly this stop message, after `runs` hook runs.
inline void expect_stopped(const ProgramRun& run, std::string_view case_name,
                           std::string_view stop_message, int runs) {
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(run.output, framed_stop_message(stop_message)))
        << "expected the stop message\n"
        << stop_message << "\nin the report\n"
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(case_name))) << run.output;
    EXPECT_TRUE(reports_runs(run.output, runs)) << "expected " << runs << " hook runs in\n"
                                                << run.output;
}

}  // namespace faults_test
