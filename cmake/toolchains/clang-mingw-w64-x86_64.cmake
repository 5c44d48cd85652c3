# The Debian MinGW-w64 cross build of cmake/toolchains/mingw-w64-x86_64.cmake with clang in place
# of GCC, for compiling only: it shows that the sources hold no construct only GCC takes. Clang
# compiles against MinGW-w64's headers and the posix flavour's libstdc++; nothing is linked.
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")

# Clang 16 (Debian package clang-16): Debian 12's default clang, 14, lacks the built-in that
# libstdc++'s std::source_location is made of.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLE})
set(CMAKE_AR /usr/bin/${MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${MINGW_TRIPLE}-ranlib)

# Clang looks for libstdc++ under the sysroot, where Debian does not put it; GCC's own folder
# holds it, one per flavour.
file(GLOB hook_chain_mingw_gcc_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${MINGW_TRIPLE}/*-posix")
list(SORT hook_chain_mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET hook_chain_mingw_gcc_dirs 0 hook_chain_mingw_gcc_dir)
set(hook_chain_libstdcxx "${hook_chain_mingw_gcc_dir}/include/c++")
string(CONCAT CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${hook_chain_libstdcxx} "
       "-isystem ${hook_chain_libstdcxx}/${MINGW_TRIPLE} -isystem ${hook_chain_libstdcxx}/backward")

# Without a link, CMake's own checks of the compilers build libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
