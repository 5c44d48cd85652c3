#include "hook/file_lock.hpp"

#include <string>
#include <thread>

#include "hook/hook_error.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Short at first, so that an uncontended wait ends quickly, then no busier than needed.
std::chrono::milliseconds pause_after(int attempt) {
    return std::chrono::milliseconds(attempt < 10 ? 1 : attempt < 30 ? 5 : 20);
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds budget)
    : handle_(lock_file::open(path)) {
    const auto deadline = Clock::now() + budget;
    for (int attempt = 0;; ++attempt) {
        if (lock_file::try_lock(handle_)) {
            return;
        }
        if (Clock::now() >= deadline) {
            lock_file::close(handle_);
            fail("cannot lock " + quote(path_to_utf8(path)) + ": another vesk held it for " +
                 std::to_string(budget.count()) + " ms");
        }
        std::this_thread::sleep_for(pause_after(attempt));
    }
}

FileLock::~FileLock() {
    lock_file::close(handle_);
}

}  // namespace vesk
