# The check program's build: the hook path's rules and hook_chain_add_program(), which this
# project uses for its own programs and a hook's own project for its hook
# (see docs/hook-project.md).
include("${CMAKE_CURRENT_LIST_DIR}/HookChainDiscoverTests.cmake")

# hook_chain_validate_hook_path(<value> <variable name>)
#
# The hook path is pasted unescaped into a JSON settings file and into a C++ raw string, so the
# build refuses anything that would make either invalid. It is a path of the machine the check
# program runs on: for a Windows build a Windows path, whatever machine builds it.
function(hook_chain_validate_hook_path value name)
    if(WIN32)
        if(NOT value MATCHES "^([A-Za-z]:[/\\\\]|[/\\\\][/\\\\])")
            string(CONCAT text "${name} must be an absolute Windows path, got '${value}': a "
                               "Windows build takes a drive path (C:/Program Files/vesk/vesk.exe) "
                               "or a network path (//server/share/vesk.exe)")
            get_property(under_wine GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE)
            if(under_wine AND value MATCHES "^/")
                string(APPEND text
                       ". Under Wine a file of this machine is on drive Z: (Z:${value})")
            endif()
            message(FATAL_ERROR "${text}")
        endif()
    elseif(NOT value MATCHES "^/")
        message(FATAL_ERROR "${name} must be an absolute path, got '${value}'")
    endif()
    set(forbidden "\"")
    foreach(code RANGE 1 31)
        string(ASCII ${code} char)
        string(APPEND forbidden "${char}")
    endforeach()
    string(ASCII 127 del)
    string(APPEND forbidden "${del}")
    string(REGEX MATCH "[${forbidden}]" bad "${value}")
    if(NOT bad STREQUAL "")
        message(FATAL_ERROR
            "${name} must not contain a quotation mark or a control character, got '${value}'")
    endif()
endfunction()

# hook_chain_warn_if_missing(<hook path> <what names it>)
#
# A hook that is not there yet may be built later, so this only warns. Under Wine only the host's
# own drive (Z:) can be looked at from here.
function(hook_chain_warn_if_missing value name)
    set(on_host "${value}")
    get_property(under_wine GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE)
    if(under_wine)
        if(NOT value MATCHES "^[Zz]:[/\\\\]")
            return()
        endif()
        string(SUBSTRING "${value}" 2 -1 on_host)
        string(REPLACE "\\" "/" on_host "${on_host}")
    endif()
    if(NOT EXISTS "${on_host}")
        message(WARNING "${name} is ${value}, which does not exist (yet). If it is built later, "
                        "nothing is wrong; the check program names it, and says whether it is "
                        "there, before its first case.")
    endif()
endfunction()

# hook_chain_add_program(<target> {HOOK_PATH <absolute path> | HOOK_TARGET <executable target>}
#                        [TEST_PREFIX <prefix>] [NO_TESTS] [PATH_NAME <name>] [QUIET])
#
# Builds the check program <target> with the hook executable compiled in: the absolute path
# HOOK_PATH, or the file the executable target HOOK_TARGET builds (in every configuration of a
# multi-config generator; the target is built first). Unless NO_TESTS, each case becomes a CTest
# test named <prefix><suite>.<case> (prefix: "<target>."), labelled "cases". A HOOK_PATH that
# does not exist gets a configure-time warning that names it as PATH_NAME, unless QUIET.
#
# The program is C++ and is built in the calling directory, whose project may be of another
# language (a hook written in C). CMake enables a language for a directory only outside
# functions, so this is a macro that enables C++ there first.
macro(hook_chain_add_program)
    if(NOT CMAKE_CXX_COMPILER_LOADED)
        if(CMAKE_CURRENT_FUNCTION)
            message(FATAL_ERROR "hook_chain_add_program: the check program is C++, which this "
                                "directory has not enabled, and ${CMAKE_CURRENT_FUNCTION}() "
                                "cannot enable it: add CXX to project() or call "
                                "enable_language(CXX) outside any function")
        endif()
        enable_language(CXX)
    endif()
    hook_chain_add_cxx_program(${ARGV})
endmacro()

function(hook_chain_add_cxx_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TESTS;QUIET" "HOOK_PATH;HOOK_TARGET;TEST_PREFIX;PATH_NAME"
                          "")
    cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH root)
    get_property(under_wine GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE)
    if((DEFINED arg_HOOK_PATH AND DEFINED arg_HOOK_TARGET)
       OR NOT (DEFINED arg_HOOK_PATH OR DEFINED arg_HOOK_TARGET))
        message(FATAL_ERROR "hook_chain_add_program(${target}): give HOOK_PATH or HOOK_TARGET")
    endif()
    if(DEFINED arg_HOOK_TARGET)
        if(NOT TARGET ${arg_HOOK_TARGET})
            message(FATAL_ERROR "hook_chain_add_program(${target}): HOOK_TARGET "
                                "${arg_HOOK_TARGET} is no target")
        endif()
        # The file's name follows from the binary folder and the target's name, so these are
        # what can carry a character the hook path must not have.
        set(HOOK_PATH "$<TARGET_FILE:${arg_HOOK_TARGET}>")
        set(probe "${CMAKE_BINARY_DIR}/${arg_HOOK_TARGET}")
        if(under_wine)
            string(PREPEND HOOK_PATH "Z:")
            string(PREPEND probe "Z:")
        endif()
        hook_chain_validate_hook_path("${probe}"
                                      "HOOK_TARGET of ${target} (its binary folder and name)")
    else()
        if(NOT DEFINED arg_PATH_NAME)
            set(arg_PATH_NAME "HOOK_PATH of ${target}")
        endif()
        hook_chain_validate_hook_path("${arg_HOOK_PATH}" "${arg_PATH_NAME}")
        if(NOT arg_QUIET)
            hook_chain_warn_if_missing("${arg_HOOK_PATH}" "${arg_PATH_NAME}")
        endif()
        set(HOOK_PATH "${arg_HOOK_PATH}")
    endif()

    # The path is known per configuration only when the build is generated.
    set(template "${CMAKE_CURRENT_BINARY_DIR}/${target}_hook_exe_path.cpp.in")
    configure_file("${root}/program/hook_exe_path.cpp.in" "${template}" @ONLY)
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_hook_exe_path_$<CONFIG>.cpp")
    file(GENERATE OUTPUT "${generated}" INPUT "${template}")
    add_executable(${target} "${root}/program/main.cpp" "${generated}")
    target_compile_features(${target} PRIVATE cxx_std_20)
    target_link_libraries(${target} PRIVATE hook_kit_runner hook_chain_scenarios)
    if(DEFINED arg_HOOK_TARGET)
        add_dependencies(${target} ${arg_HOOK_TARGET})
    endif()
    hook_chain_check_includes(${target} FOLDER program LINKS hook_kit_runner hook_chain_scenarios)
    # SQLite's one call into the dynamic loader, for extensions the kit never enables, and
    # GoogleTest's name lookup for --gtest_stream_result_to, which the runner refuses.
    hook_chain_link_statically(${target} WRAP dlopen getaddrinfo
                               SOURCES "${root}/program/static_link_wrappers.cpp")

    if(NOT arg_NO_TESTS)
        if(NOT DEFINED arg_TEST_PREFIX)
            set(arg_TEST_PREFIX "${target}.")
        endif()
        hook_chain_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}"
                                  PROPERTIES LABELS cases)
    endif()
endfunction()
