#include <csignal>

#include "hook/standard_streams.hpp"

namespace vesk {

void prepare_standard_streams() {
    std::signal(SIGPIPE, SIG_IGN);  // POSIX streams are byte streams already
}

}  // namespace vesk
