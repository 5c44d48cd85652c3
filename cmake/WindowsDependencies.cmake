# GoogleTest and SQLite compiled for this build (HOOK_CHAIN_DEPENDENCIES=sources): the Windows
# build cross-compiled with Debian's MinGW-w64, whose toolchain file names the folders.
#
# Debian ships GoogleTest as source and SQLite's amalgamation not at all for MinGW, so both are
# compiled here: GoogleTest from the source tree that the googletest package installs, SQLite from
# the official amalgamation that scripts/fetch-sqlite-amalgamation.sh fetches and verifies.
# nlohmann/json is header-only and comes from the host's package.

# Third-party code is built with its own warning flags, not with this project's -Werror set.
get_directory_property(hook_chain_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")

# GoogleTest, targets GTest::gtest and GTest::gtest_main.
set(HOOK_CHAIN_GOOGLETEST_SOURCE_DIR "" CACHE PATH "GoogleTest source tree")
if(NOT EXISTS "${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in HOOK_CHAIN_GOOGLETEST_SOURCE_DIR "
                        "('${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}'); on Debian install the package "
                        "googletest, whose folder the MinGW-w64 toolchain file names")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own CMakeLists names its targets GTest::gtest and GTest::gtest_main.
foreach(target gtest gtest_main)
    if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
    endif()
endforeach()

# SQLite, target SQLite::SQLite3: a static library compiled once from the amalgamation.
# In a clone, every binary folder shares one copy under the clone's build/ (which git ignores), so
# a second folder fetches nothing; elsewhere each binary folder holds its own.
if(EXISTS "${PROJECT_SOURCE_DIR}/.git")
    set(hook_chain_amalgamation_default "${PROJECT_SOURCE_DIR}/build/_deps/sqlite-amalgamation")
else()
    set(hook_chain_amalgamation_default "${CMAKE_BINARY_DIR}/_deps/sqlite-amalgamation")
endif()
set(HOOK_CHAIN_SQLITE_AMALGAMATION_DIR "${hook_chain_amalgamation_default}"
    CACHE PATH "Folder with the verified sqlite3.c and sqlite3.h")
# The script holds the pin and does nothing when the verified files are in place; a new pin in it
# configures again and fetches again.
set(fetch_script "${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite-amalgamation.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${fetch_script}")
execute_process(COMMAND "${fetch_script}" "${HOOK_CHAIN_SQLITE_AMALGAMATION_DIR}"
                RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Fetching the SQLite amalgamation failed (${fetch_result})")
endif()
add_library(hook_chain_sqlite3 STATIC "${HOOK_CHAIN_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(hook_chain_sqlite3 SYSTEM
                           PUBLIC "${HOOK_CHAIN_SQLITE_AMALGAMATION_DIR}")
# Optimised in every build type: the file is 9 MB and changes only with the pinned version.
target_compile_options(hook_chain_sqlite3 PRIVATE -O2 -w)
add_library(SQLite::SQLite3 ALIAS hook_chain_sqlite3)

set_directory_properties(PROPERTIES COMPILE_OPTIONS "${hook_chain_saved_compile_options}")

# The host's nlohmann_json package names its prefix's whole include folder (/usr/include), which
# would put the host's C library headers in front of MinGW's. Only the library's own folder is
# exposed, through a staging folder that holds nothing else.
get_target_property(json_include_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET json_include_dirs 0 json_include_dir)
set(json_staging_dir "${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include")
file(MAKE_DIRECTORY "${json_staging_dir}")
file(CREATE_LINK "${json_include_dir}/nlohmann" "${json_staging_dir}/nlohmann" SYMBOLIC)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${json_staging_dir}")
