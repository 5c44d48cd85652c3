#include <csignal>
#include <cstdlib>

#include "hook/test_seams.hpp"

#ifdef VESK_FAULT_POINTS

namespace vesk {

void end_as_if_killed() {
    std::raise(SIGKILL);
    std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace vesk

#endif
