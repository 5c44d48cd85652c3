# Third-party packages, all found as installed packages (see the README for the Debian names).

# Found in this project's folder, imported targets are seen only there, but a hook's own project
# links the kit, and with it these, from its folders.
if(NOT PROJECT_IS_TOP_LEVEL)
    set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
endif()

# The GoogleTest flags the runner supports (kit/runner/gtest_flags.cpp) were written against
# this version; an older GoogleTest may lack one of them.
set(HOOK_CHAIN_GTEST_MIN_VERSION 1.12)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
    include(cmake/WindowsDependencies.cmake)
    get_directory_property(hook_chain_gtest_version DIRECTORY "${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}"
                           DEFINITION GOOGLETEST_VERSION)
    if(hook_chain_gtest_version VERSION_LESS HOOK_CHAIN_GTEST_MIN_VERSION)
        message(FATAL_ERROR "GoogleTest ${HOOK_CHAIN_GTEST_MIN_VERSION} or newer is required, "
                            "${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR} holds '${hook_chain_gtest_version}'")
    endif()
else()
    find_package(SQLite3 REQUIRED)
    # Release builds link SQLite's archive where there is one: both programs start many times a
    # pass, and relocating the shared library was a large part of each start. Sanitizer and debug
    # builds keep the shared library their runtimes expect.
    find_library(HOOK_CHAIN_SQLITE3_ARCHIVE NAMES libsqlite3.a)
    mark_as_advanced(HOOK_CHAIN_SQLITE3_ARCHIVE)
    if(CMAKE_BUILD_TYPE STREQUAL "Release" AND HOOK_CHAIN_SQLITE3_ARCHIVE)
        set_target_properties(SQLite::SQLite3 PROPERTIES
            IMPORTED_LOCATION "${HOOK_CHAIN_SQLITE3_ARCHIVE}"
            INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};m;Threads::Threads")
    endif()
    find_package(GTest ${HOOK_CHAIN_GTEST_MIN_VERSION} CONFIG REQUIRED)
endif()
