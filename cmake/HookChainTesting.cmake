# Tests of the build itself. The Wine server for the tests (see cmake/WineServer.cmake): ctest
# starts it when it reads the tests, before it lists them; wine.start makes sure of it before the
# first test and wine.stop stops it after the last. Then the rows of the hook path's check.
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

# The configure-time check of a hook path (cmake/HookChainProgram.cmake), a row a test: each runs
# the check as a script for one platform and value, and passes when it prints what the row
# expects. Rows: <name>|<Linux, Windows or Wine>|<value>|<text the check prints>.
function(hook_chain_add_hook_path_tests)
    set(accepted "hook path accepted")
    string(CONCAT windows_paths "a Windows build takes a drive path "
                                "(C:/Program Files/vesk/vesk.exe) or a network path "
                                "(//server/share/vesk.exe)")
    set(not_windows "HOOK_EXE_PATH must be an absolute Windows path, got")
    set(rows
        "LinuxAbsolute|Linux|/opt/vesk/vesk|${accepted}"
        "LinuxRelative|Linux|vesk/vesk|HOOK_EXE_PATH must be an absolute path, got 'vesk/vesk'"
        "WindowsDrive|Windows|C:/Program Files/vesk/vesk.exe|${accepted}"
        "WindowsBackslashes|Windows|C:\\vesk\\vesk.exe|${accepted}"
        "WindowsNetwork|Windows|//server/share/vesk.exe|${accepted}"
        "WindowsDriveRelative|Windows|C:vesk.exe|${not_windows} 'C:vesk.exe': ${windows_paths}"
        "WindowsLinuxStyle|Windows|/opt/vesk/vesk.exe|${not_windows} '/opt/vesk/vesk.exe': ${windows_paths}"
        "WineLinuxStyle|Wine|/opt/vesk/vesk.exe|${not_windows} '/opt/vesk/vesk.exe': ${windows_paths}. Under Wine a file of this machine is on drive Z: (Z:/opt/vesk/vesk.exe)"
        "WineHostDrive|Wine|Z:/opt/vesk/vesk.exe|${accepted}"
        "QuotationMark|Windows|C:/vesk/\"vesk\".exe|HOOK_EXE_PATH must not contain a quotation mark or a control character, got 'C:/vesk/\"vesk\".exe'")
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" row "${row}")
        list(GET row 0 name)
        list(GET row 1 platform)
        list(GET row 2 value)
        list(GET row 3 expected)
        # CMake wraps a long message at spaces, so the expected text matches across any run of
        # white space.
        string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" expected "${expected}")
        string(REGEX REPLACE " +" "[ \t\r\n]+" expected "${expected}")
        add_test(NAME cmake.HookPath.${name}
                 COMMAND "${CMAKE_COMMAND}" "-DPLATFORM=${platform}" "-DVALUE=${value}"
                         -P "${PROJECT_SOURCE_DIR}/cmake/tests/hook_path_check.cmake")
        set_tests_properties(cmake.HookPath.${name} PROPERTIES
            PASS_REGULAR_EXPRESSION "${expected}" LABELS selftest)
    endforeach()
endfunction()
hook_chain_add_hook_path_tests()
