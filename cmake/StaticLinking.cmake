# hook_chain_link_statically(<target> [WRAP <symbol>...] [SOURCES <file>...])
#
# The check program and the stand-in start many times a pass, and most of each start was the
# dynamic loader mapping and relocating glibc and libstdc++. Release builds on Linux therefore link
# both as static position-independent executables: one mapping that relocates itself and still
# loads at a random address. A symbol named in WRAP is one that static glibc can only serve beside
# the very glibc it was built with (dlopen, getaddrinfo), which the program never calls: its
# references go to __wrap_<symbol> in SOURCES, which refuses, so the link does not warn. Where
# the toolchain cannot link statically (no static glibc, or SQLite or GoogleTest only as shared
# libraries), libstdc++ and libgcc are linked statically and the rest stays shared. Sanitizer and
# debug builds keep every library shared, as their runtimes expect.
set(HOOK_CHAIN_STATIC_PROGRAMS OFF)
if(NOT WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release")
    set(HOOK_CHAIN_STATIC_PROGRAMS ON)
    include(CheckLinkerFlag)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX -static-pie HOOK_CHAIN_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    get_target_property(hook_chain_gtest_type GTest::gtest TYPE)
    if(HOOK_CHAIN_STATIC_PIE AND HOOK_CHAIN_SQLITE3_ARCHIVE
       AND hook_chain_gtest_type STREQUAL "STATIC_LIBRARY")
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    else()
        set(HOOK_CHAIN_STATIC_PIE OFF)
        message(STATUS "static PIE programs: not available here, glibc stays shared")
    endif()
endif()

# How programs link, for the functions that a hook's own project calls from its own folders.
if(NOT HOOK_CHAIN_STATIC_PROGRAMS)
    set_property(GLOBAL PROPERTY HOOK_CHAIN_PROGRAM_LINKING shared)
elseif(HOOK_CHAIN_STATIC_PIE)
    set_property(GLOBAL PROPERTY HOOK_CHAIN_PROGRAM_LINKING static-pie)
else()
    set_property(GLOBAL PROPERTY HOOK_CHAIN_PROGRAM_LINKING static-runtime)
endif()

function(hook_chain_link_statically target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WRAP;SOURCES")
    get_property(linking GLOBAL PROPERTY HOOK_CHAIN_PROGRAM_LINKING)
    if(linking STREQUAL "shared")
        return()
    endif()
    if(linking STREQUAL "static-pie")
        # Also for a target in a folder of another project, where the default is not set.
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_sources(${target} PRIVATE ${arg_SOURCES})
        list(TRANSFORM arg_WRAP PREPEND "-Wl,--wrap=")
        target_link_options(${target} PRIVATE -static-pie ${arg_WRAP})
    else()
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
