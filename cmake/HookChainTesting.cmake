# hook_chain_discover_tests(<target> <gtest_discover_tests arguments>...)
#
# gtest_discover_tests for this project's test programs. A native build lists each program's tests
# right after linking it, as CMake does by default. A cross build never runs the target's programs
# while building: they are listed when ctest starts, through the emulator, with a timeout that a
# cold emulator meets (Wine without a running server takes 3 to 8 s to list a program's tests).
function(hook_chain_discover_tests target)
    if(CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${ARGN})
    else()
        gtest_discover_tests(${target} ${ARGN})
    endif()
endfunction()
