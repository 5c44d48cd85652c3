# Run by the build (see HookChainLayers.cmake) as
#   cmake -DLAYER=<folder> -DALLOWED=<folder,...> -DGOOGLETEST=<TRUE or empty> -DROOT=<source root>
#         -DSTAMP=<file> -P check_layering.cmake
# Fails when a file of LAYER includes a project header outside the ALLOWED folders, or a header of
# GoogleTest when GOOGLETEST is not set; otherwise touches STAMP.
string(REPLACE "," ";" allowed "${ALLOWED}")
# The project's own top folders; an include below any other (a system header) is not judged here.
set(project_folders kit scenarios program hook tests bench)
list(REMOVE_ITEM allowed "${LAYER}")
set(below "${allowed}")
list(SORT below)
list(JOIN below ", " below_text)
if(below_text STREQUAL "")
    set(below_text "nothing of the project")
endif()

file(GLOB files "${ROOT}/${LAYER}/*.cpp" "${ROOT}/${LAYER}/*.hpp" "${ROOT}/${LAYER}/*.in")
set(faults "")
foreach(file IN LISTS files)
    file(RELATIVE_PATH shown "${ROOT}" "${file}")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1"
               header "${line}")
        if(header MATCHES "^(gtest|gmock)/")
            if(NOT GOOGLETEST)
                string(CONCAT fault "layering: ${shown} includes <${header}>, but only kit/runner "
                                    "and the self-tests may include GoogleTest")
                list(APPEND faults "${fault}")
            endif()
            continue()
        endif()
        # A path that climbs would pass for a header of this folder.
        if(header MATCHES "(^|/)\\.\\.(/|$)")
            string(CONCAT fault "layering: ${shown} includes ${header}, but the project's headers "
                                "are included by their path from the project root")
            list(APPEND faults "${fault}")
            continue()
        endif()
        if(NOT header MATCHES "^([^/]+)/")
            continue()
        endif()
        list(FIND project_folders "${CMAKE_MATCH_1}" top)
        if(top EQUAL -1)
            continue()
        endif()
        get_filename_component(folder "${header}" DIRECTORY)
        if(folder STREQUAL LAYER)
            continue()
        endif()
        list(FIND allowed "${folder}" found)
        if(found EQUAL -1)
            string(CONCAT fault "layering: ${shown} includes ${header}, but ${LAYER} may include "
                                "only ${below_text}")
            list(APPEND faults "${fault}")
        endif()
    endforeach()
endforeach()

# Each fault on a line of its own, as written: FATAL_ERROR would wrap it.
if(faults)
    foreach(fault IN LISTS faults)
        message(NOTICE "${fault}")
    endforeach()
    message(FATAL_ERROR
            "the includes of ${LAYER} break the layering of cmake/HookChainLayers.cmake")
endif()
file(TOUCH "${STAMP}")
