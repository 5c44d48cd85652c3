# The one Wine server and prefix that a Windows build's programs run under, started so that no Wine
# process ever holds a test's output.
#
# The first Windows program on a new server also starts Wine's services (services.exe,
# winedevice.exe, plugplay.exe, ...). They inherit that program's standard streams and live as long
# as the server does: started by a test, or by ctest listing a test program's tests, they keep that
# output pipe open and ctest waits on it. So the server and the services are started here, before
# any of that, with every standard stream on /dev/null or a log file; later programs find them
# running. The first start also creates the prefix (about 10 s) and prints Wine's complaints about
# the missing 32-bit half into the log, not into the test output.
#
# Used three ways, all from the settings file that the build writes (hook_chain_wine.cmake):
# - ctest includes it when it reads the tests, before it lists the test programs through Wine;
# - the tests wine.start and wine.stop run it as a script (HOOK_CHAIN_WINE_ACTION start or stop),
#   as the setup and the cleanup of the fixture that every test under Wine requires;
# - .ci/windows.sh runs it the same way around its own Wine commands.
#
# The server is persistent for HOOK_CHAIN_WINE_LINGER seconds only: a ctest killed before wine.stop
# leaves a server that ends itself, and its services with it, that long after its last program.

# Wine takes these from the environment. A ctest started without the preset (ctest --test-dir)
# gets the values the build was configured with; ctest's own environment passes them on to the
# test listings and the tests.
function(hook_chain_wine_default_environment)
    foreach(variable WINEPREFIX WINEDEBUG WINEDLLOVERRIDES)
        if(NOT DEFINED ENV{${variable}})
            set(ENV{${variable}} "${HOOK_CHAIN_WINE_DEFAULT_${variable}}")
        endif()
    endforeach()
endfunction()

# Included by ctest, a failure is a warning: ctest goes on, wine.start fails with the same text and
# the tests that need Wine are not run. Run as a script, it is an error.
function(hook_chain_wine_fail text)
    if(CMAKE_SCRIPT_MODE_FILE)
        message(FATAL_ERROR "${text}")
    else()
        message(WARNING "${text}")
    endif()
endfunction()

function(hook_chain_wine_find_server out)
    list(GET HOOK_CHAIN_WINE_EMULATOR 0 wine)
    set(hints "")
    if(IS_ABSOLUTE "${wine}")
        get_filename_component(wine_dir "${wine}" DIRECTORY)
        list(APPEND hints "${wine_dir}")
    endif()
    find_program(wineserver NAMES wineserver HINTS ${hints} NO_CACHE)
    set(${out} "${wineserver}" PARENT_SCOPE)
endfunction()

function(hook_chain_wine_start)
    hook_chain_wine_default_environment()
    hook_chain_wine_find_server(wineserver)
    if(NOT wineserver)
        hook_chain_wine_fail("wineserver not found: install Wine (Debian packages wine, wine64)")
        return()
    endif()
    # wineserver runs in the prefix folder, so it must exist before the server starts.
    file(MAKE_DIRECTORY "$ENV{WINEPREFIX}" "${HOOK_CHAIN_WINE_LOG_DIR}")
    set(server_log "${HOOK_CHAIN_WINE_LOG_DIR}/WineServer.log")
    execute_process(COMMAND "${wineserver}" -p${HOOK_CHAIN_WINE_LINGER}
                    INPUT_FILE /dev/null OUTPUT_FILE "${server_log}" ERROR_FILE "${server_log}"
                    RESULT_VARIABLE status)
    # Status 2: a server for this prefix runs already; it serves as well.
    if(NOT status EQUAL 0 AND NOT status EQUAL 2)
        file(READ "${server_log}" output)
        hook_chain_wine_fail("${wineserver} -p${HOOK_CHAIN_WINE_LINGER} failed (${status}): ${output}")
        return()
    endif()
    # Creates or updates the prefix and starts the services; on a running prefix it takes 0.2 s.
    # The start when ctest reads the tests is the one that creates a prefix; a later start, by
    # wine.start, writes a log of its own and leaves that one as it is.
    if(CMAKE_SCRIPT_MODE_FILE)
        set(boot_log "${HOOK_CHAIN_WINE_LOG_DIR}/WineBootAgain.log")
    else()
        set(boot_log "${HOOK_CHAIN_WINE_LOG_DIR}/WineBoot.log")
    endif()
    execute_process(COMMAND ${HOOK_CHAIN_WINE_EMULATOR} wineboot.exe --init
                    INPUT_FILE /dev/null OUTPUT_FILE "${boot_log}" ERROR_FILE "${boot_log}"
                    TIMEOUT 300 RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        hook_chain_wine_fail("wineboot --init in $ENV{WINEPREFIX} failed (${status}), see ${boot_log}")
    endif()
endfunction()

# A server that has ended leaves the folder of its socket behind, with a lock file in it:
# $TMPDIR/wine-XXXXXX/server-<device>-<inode> of the prefix folder, both numbers in hex. Only that
# folder of this prefix is removed, and its parent once nothing else is in it, so that a stopped
# server leaves nothing in the temporary folder.
function(hook_chain_wine_remove_server_folder)
    execute_process(COMMAND stat -c "%D;%i" "$ENV{WINEPREFIX}"
                    OUTPUT_VARIABLE identity OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        return()
    endif()
    list(GET identity 0 device)
    list(GET identity 1 inode)
    math(EXPR inode "${inode}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" inode "${inode}")
    set(temp "$ENV{TMPDIR}")
    if(temp STREQUAL "")
        set(temp "/tmp")
    endif()
    file(GLOB folders LIST_DIRECTORIES true "${temp}/wine-*/server-${device}-${inode}")
    foreach(folder IN LISTS folders)
        # A socket means a server runs there still.
        if(EXISTS "${folder}/socket")
            continue()
        endif()
        file(REMOVE_RECURSE "${folder}")
        get_filename_component(parent "${folder}" DIRECTORY)
        file(GLOB others LIST_DIRECTORIES true "${parent}/*")
        if(NOT others)
            file(REMOVE_RECURSE "${parent}")
        endif()
    endforeach()
endfunction()

function(hook_chain_wine_stop)
    hook_chain_wine_default_environment()
    hook_chain_wine_find_server(wineserver)
    if(NOT wineserver)
        return()
    endif()
    # Status 1 from -k: no server runs, nothing to stop. -w waits until it has gone.
    execute_process(COMMAND "${wineserver}" -k
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    execute_process(COMMAND "${wineserver}" -w
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                    TIMEOUT 60 RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        hook_chain_wine_fail("the Wine server of $ENV{WINEPREFIX} did not stop: ${status}")
        return()
    endif()
    hook_chain_wine_remove_server_folder()
endfunction()

if(NOT DEFINED HOOK_CHAIN_WINE_ACTION OR HOOK_CHAIN_WINE_ACTION STREQUAL "start")
    hook_chain_wine_start()
elseif(HOOK_CHAIN_WINE_ACTION STREQUAL "stop")
    hook_chain_wine_stop()
else()
    hook_chain_wine_fail("HOOK_CHAIN_WINE_ACTION must be start or stop, got '${HOOK_CHAIN_WINE_ACTION}'")
endif()
