// What the libraries of the check program get, in its static build, for the two calls that static
// glibc can serve only beside the very glibc it was built with. The program makes neither: SQLite
// asks the dynamic loader only for extensions, which the kit never enables, and GoogleTest looks a
// host name up only for --gtest_stream_result_to, which the runner refuses. The build routes their
// references here (`-Wl,--wrap=dlopen,--wrap=getaddrinfo`, cmake/StaticLinking.cmake), and both
// refuse, so the link does not warn and the program depends on no glibc at run time.
#include <netdb.h>

extern "C" void* __wrap_dlopen(const char* /*file*/, int /*mode*/) {
    return nullptr;
}

extern "C" int __wrap_getaddrinfo(const char* /*node*/, const char* /*service*/,
                                  const addrinfo* /*hints*/, addrinfo** /*result*/) {
    return EAI_FAIL;
}
