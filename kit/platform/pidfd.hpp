// A descriptor that refers to one process, Linux's pidfd: it stays that process's even after
// the process ends and its id is taken again, and it becomes readable when the process exits.
#pragma once

#include <sys/types.h>

#include "kit/platform/unique_fd.hpp"

namespace kit {

// The pidfd of `pid`, or an empty descriptor (errno set) when the kernel has none.
UniqueFd open_pidfd(pid_t pid);

}  // namespace kit
