// The one piece of GoogleTest's terminal output that this program writes itself.
//
// GoogleTest prints a test's "[       OK ]" or "[  FAILED  ]" line with the time its body took,
// which with cases at once is not the case's time, and it offers no public way to print that
// line with another duration or to ask whether it colours its output. So the line is written
// here, in GoogleTest's format, and the colour rule below copies the one of GoogleTest 1.12 as
// it builds with GCC and MinGW, so that this line looks like the ones around it. Nothing else
// of GoogleTest's terminal output is copied anywhere (the XML and JSON reports, for the same
// reason, are written in GoogleTest's layout by case_report_file).
#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace kit {

// Whether GoogleTest colours its report, by --gtest_color and the terminal.
bool gtest_colours_output();

// The result line of `test`, with `duration` as its time, on standard output; nothing for a
// passed test under --gtest_brief, as GoogleTest's brief printer does.
void print_gtest_result_line(const testing::TestInfo& test, std::chrono::milliseconds duration,
                             bool colour);

}  // namespace kit
