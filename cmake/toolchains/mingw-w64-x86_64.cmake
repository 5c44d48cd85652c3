# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix), and
# says where Debian keeps what such a build takes from the host. The one file of the build that
# names folders of a Debian machine.
#
# The posix flavour of the compilers is the one whose libstdc++ has std::thread. Programs are
# linked statically, so every .exe runs on its own, under Wine as on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian has no MinGW-w64 packages of GoogleTest and SQLite: the build compiles them
# (cmake/WindowsDependencies.cmake), GoogleTest from the googletest package's sources.
# nlohmann/json is header-only, so the host's package serves; it lies outside the sysroot.
set(HOOK_CHAIN_DEPENDENCIES sources CACHE STRING "GoogleTest and SQLite compiled for this build")
set(HOOK_CHAIN_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest source tree (Debian package googletest)")
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json
    CACHE PATH "nlohmann/json's CMake package (Debian package nlohmann-json3-dev)")
