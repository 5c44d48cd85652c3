// What SQLite gets when it asks the dynamic loader for an extension in the static build of vesk.
//
// vesk never enables extension loading, so SQLite never makes this call at run time; the link
// still needs an answer for it. glibc's own static dlopen would work only beside the very glibc
// vesk was built with, and the linker warns about it on every build. The build routes SQLite's
// reference here instead (`-Wl,--wrap=dlopen`, cmake/StaticLinking.cmake), and this refuses every
// library, which SQLite reports as an extension that cannot be loaded.
extern "C" void* __wrap_dlopen(const char* /*file*/, int /*mode*/) {
    return nullptr;
}
