// The cheapest program a hook run can start: it reads its standard input to end of file and
// exits 0. Linked statically where the toolchain allows, so its start-up is only the exec itself.
#include <unistd.h>

#include <cerrno>

int main() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            continue;
        }
        return got == 0 ? 0 : 1;
    }
}
