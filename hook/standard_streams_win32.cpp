#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "hook/standard_streams.hpp"

namespace vesk {

void prepare_standard_streams() {
    // Windows has no SIGPIPE: a write to a closed pipe fails.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace vesk
