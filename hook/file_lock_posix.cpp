#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hook/file_lock.hpp"
#include "hook/hook_error.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

namespace vesk::lock_file {

FileLock::Handle open(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        fail("cannot open the lock file " + quote(path_to_utf8(path)) + ": " +
             system_error_text({errno, std::generic_category()}));
    }
    return file;
}

bool try_lock(FileLock::Handle file) {
    return ::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0;
}

void close(FileLock::Handle file) {
    ::close(static_cast<int>(file));
}

}  // namespace vesk::lock_file
