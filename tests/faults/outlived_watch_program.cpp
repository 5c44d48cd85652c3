// A program that outlives its interrupt watch, as the check program does while it closes its
// standard output and ends: it says so on standard output, then waits for its standard input to
// end and exits with 0. An interruption in that time must end it as interrupted all the same.
#include <cstdio>

#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/interrupt_watch.hpp"

int main() {
    {
        kit::CasesInFlight cases;
        const kit::InterruptWatch watch(cases);
    }
    std::puts("watch ended");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
