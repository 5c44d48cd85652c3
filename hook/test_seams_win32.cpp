#include <windows.h>

#include <cstdlib>

#include "hook/test_seams.hpp"

#ifdef VESK_FAULT_POINTS

namespace vesk {

void end_as_if_killed() {
    TerminateProcess(GetCurrentProcess(), 137);
    std::abort();  // not reached: the process ends in the call
}

}  // namespace vesk

#endif
