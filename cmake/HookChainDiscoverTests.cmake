# hook_chain_discover_tests(<target> <gtest_discover_tests arguments>...)
#
# gtest_discover_tests for this project's test programs. A native build lists each program's tests
# right after linking it, as CMake does by default, except with a multi-config generator, where
# each configuration's tests are listed when ctest starts. A cross build never runs the target's programs
# while building: they are listed when ctest starts, through the emulator, with a timeout that a
# cold emulator meets (Wine without a running server takes 3 to 8 s to list a program's tests).
# Under Wine every test requires the fixture that starts and stops the Wine server, where the
# self-tests define it (cmake/HookChainTesting.cmake); without it the requirement is void.
function(hook_chain_discover_tests target)
    # Here, so that the module's own variables are set also when a hook's own project calls this.
    include(GoogleTest)
    set(args ${ARGN})
    get_property(under_wine GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE)
    if(under_wine)
        list(FIND args PROPERTIES properties_at)
        if(properties_at EQUAL -1)
            list(APPEND args PROPERTIES FIXTURES_REQUIRED hook_chain_wine)
        else()
            math(EXPR properties_at "${properties_at} + 1")
            list(INSERT args ${properties_at} FIXTURES_REQUIRED hook_chain_wine)
        endif()
    endif()
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${args})
    elseif(multi_config)
        # CMake's listing after the link keeps one list for all configurations.
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${args})
    else()
        gtest_discover_tests(${target} ${args})
    endif()
endfunction()

