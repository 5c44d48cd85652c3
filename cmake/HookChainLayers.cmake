# The layers of the program and the rule that binds them: a layer includes the headers of its own
# folder and of the layers below it that it links, directly or through them, and GoogleTest's
# headers only where it is said so. The build checks this on every change of a layer's files, so
# an include that runs upward fails `cmake --build` and not only a test. Include folders alone
# cannot refuse it: every layer sits below the project root, and GoogleTest's headers in a system
# folder that every target sees.

# hook_chain_layer(<target> FOLDER <folder> [LINKS <layer target>...] [GOOGLETEST]
#                  SOURCES <source>...)
#
# One layer: a static library of the sources in <folder> that links only the layers in LINKS,
# each declared before it.
function(hook_chain_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GOOGLETEST" "FOLDER" "LINKS;SOURCES")
    add_library(${target} STATIC ${arg_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${arg_LINKS})
    set(googletest "")
    if(arg_GOOGLETEST)
        set(googletest GOOGLETEST)
    endif()
    hook_chain_check_includes(${target} FOLDER "${arg_FOLDER}" LINKS ${arg_LINKS} ${googletest})
endfunction()

# hook_chain_check_includes(<target> FOLDER <folder> [LINKS <layer target>...] [GOOGLETEST]
#                           [HEADERS <folder>...])
#
# Checks the includes of every source and header in <folder> before <target> builds, against the
# folders of the layers in LINKS and the folders in HEADERS, whose headers stand alone (a test's
# shared tables and helpers, which link nothing). Records <folder> with the layers' folders as the
# folders a target that links <target> may include.
function(hook_chain_check_includes target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GOOGLETEST" "FOLDER" "LINKS;HEADERS")
    set(folders "${arg_FOLDER}")
    foreach(below IN LISTS arg_LINKS)
        get_property(below_folders GLOBAL PROPERTY HOOK_CHAIN_LAYER_FOLDERS_${below})
        if(NOT below_folders)
            message(FATAL_ERROR "${target} links ${below}, which is no layer declared before it")
        endif()
        list(APPEND folders ${below_folders})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set_property(GLOBAL PROPERTY HOOK_CHAIN_LAYER_FOLDERS_${target} "${folders}")
    list(APPEND folders ${arg_HEADERS})

    # Every source and header of the folder, also those this platform does not compile. The root
    # is this project's also when a hook's own project calls this through hook_chain_add_program.
    cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH root)
    file(GLOB scanned CONFIGURE_DEPENDS "${root}/${arg_FOLDER}/*.cpp"
         "${root}/${arg_FOLDER}/*.hpp" "${root}/${arg_FOLDER}/*.in")
    list(JOIN folders "," allowed)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.layering")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DLAYER=${arg_FOLDER}" "-DALLOWED=${allowed}"
                "-DGOOGLETEST=${arg_GOOGLETEST}" "-DROOT=${root}" "-DSTAMP=${stamp}"
                -P "${root}/cmake/check_layering.cmake"
        DEPENDS ${scanned} "${root}/cmake/check_layering.cmake"
        COMMENT "Checking the includes of ${arg_FOLDER}"
        VERBATIM)
    target_sources(${target} PRIVATE "${stamp}")
endfunction()
