# The Wine server for the tests (see cmake/WineServer.cmake): ctest starts it when it reads the
# tests, before it lists them; wine.start makes sure of it before the first test and wine.stop
# stops it after the last.
if(HOOK_CHAIN_UNDER_WINE)
    # Defaults for a ctest started without the preset: the configure-time settings.
    set(hook_chain_wine_prefix "${CMAKE_BINARY_DIR}/wine")
    set(hook_chain_wine_debug "-all")
    set(hook_chain_wine_dll_overrides "mscoree,mshtml=")
    foreach(setting prefix:WINEPREFIX debug:WINEDEBUG dll_overrides:WINEDLLOVERRIDES)
        string(REPLACE ":" ";" setting "${setting}")
        list(GET setting 0 name)
        list(GET setting 1 variable)
        if(DEFINED ENV{${variable}})
            set(hook_chain_wine_${name} "$ENV{${variable}}")
        endif()
    endforeach()
    set(hook_chain_wine_settings "${CMAKE_BINARY_DIR}/hook_chain_wine.cmake")
    file(CONFIGURE OUTPUT "${hook_chain_wine_settings}" @ONLY CONTENT [[
# The Wine server of this build's tests; see @PROJECT_SOURCE_DIR@/cmake/WineServer.cmake.
# cmake -DHOOK_CHAIN_WINE_ACTION=start|stop -P hook_chain_wine.cmake
set(HOOK_CHAIN_WINE_EMULATOR "@CMAKE_CROSSCOMPILING_EMULATOR@")
set(HOOK_CHAIN_WINE_DEFAULT_WINEPREFIX [==[@hook_chain_wine_prefix@]==])
set(HOOK_CHAIN_WINE_DEFAULT_WINEDEBUG [==[@hook_chain_wine_debug@]==])
set(HOOK_CHAIN_WINE_DEFAULT_WINEDLLOVERRIDES [==[@hook_chain_wine_dll_overrides@]==])
set(HOOK_CHAIN_WINE_LINGER 60)
set(HOOK_CHAIN_WINE_LOG_DIR [==[@CMAKE_BINARY_DIR@/Testing/Temporary]==])
include([==[@PROJECT_SOURCE_DIR@/cmake/WineServer.cmake]==])
]])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${hook_chain_wine_settings}")
    add_test(NAME wine.start
             COMMAND "${CMAKE_COMMAND}" -DHOOK_CHAIN_WINE_ACTION=start -P "${hook_chain_wine_settings}")
    add_test(NAME wine.stop
             COMMAND "${CMAKE_COMMAND}" -DHOOK_CHAIN_WINE_ACTION=stop -P "${hook_chain_wine_settings}")
    set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP hook_chain_wine TIMEOUT 320)
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP hook_chain_wine TIMEOUT 120)
endif()
