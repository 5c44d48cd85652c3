# hook_chain_validate_hook_path(<value> <variable name>)
#
# The hook path is pasted unescaped into a JSON settings file and into a C++ raw string, so the
# build refuses anything that would make either invalid.
function(hook_chain_validate_hook_path value name)
    if(WIN32)
        set(absolute_pattern "^([A-Za-z]:[/\\\\]|[/\\\\][/\\\\])")
    else()
        set(absolute_pattern "^/")
    endif()
    if(NOT value MATCHES "${absolute_pattern}")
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

# hook_chain_add_program(<target> HOOK_PATH <absolute path>)
#
# Builds the check program with the given hook executable compiled in. The self-tests use this to
# build a second program that runs a deliberately faulty hook.
function(hook_chain_add_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "HOOK_PATH" "")
    hook_chain_validate_hook_path("${arg_HOOK_PATH}" "HOOK_PATH of ${target}")
    set(HOOK_PATH "${arg_HOOK_PATH}")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_hook_exe_path.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/program/hook_exe_path.cpp.in" "${generated}" @ONLY)
    add_executable(${target} "${PROJECT_SOURCE_DIR}/program/main.cpp" "${generated}")
    target_link_libraries(${target} PRIVATE hook_kit_runner hook_chain_scenarios)
    hook_chain_check_includes(${target} FOLDER program LINKS hook_kit_runner hook_chain_scenarios)
    # SQLite's one call into the dynamic loader, for extensions the kit never enables, and
    # GoogleTest's name lookup for --gtest_stream_result_to, which the runner refuses.
    hook_chain_link_statically(${target} WRAP dlopen getaddrinfo
                               SOURCES "${PROJECT_SOURCE_DIR}/program/static_link_wrappers.cpp")
endfunction()
