# Third-party libraries: nlohmann/json always as an installed package; GoogleTest and SQLite as
# HOOK_CHAIN_DEPENDENCIES says. "packages" finds them installed, by the same find_package names
# everywhere: Debian's packages (see docs/running.md), vcpkg's (vcpkg.json) or MSYS2's. "sources"
# compiles them for this build (cmake/WindowsDependencies.cmake): Debian has no MinGW-w64
# packages of them, and its cross build's toolchain file asks for this.
set(HOOK_CHAIN_DEPENDENCIES packages CACHE STRING
    "Where GoogleTest and SQLite come from: packages (installed) or sources (compiled here)")
set_property(CACHE HOOK_CHAIN_DEPENDENCIES PROPERTY STRINGS packages sources)
if(NOT HOOK_CHAIN_DEPENDENCIES MATCHES "^(packages|sources)$")
    message(FATAL_ERROR "HOOK_CHAIN_DEPENDENCIES must be packages or sources, "
                        "got '${HOOK_CHAIN_DEPENDENCIES}'")
endif()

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

if(HOOK_CHAIN_DEPENDENCIES STREQUAL "sources")
    include(cmake/WindowsDependencies.cmake)
    get_directory_property(hook_chain_gtest_version DIRECTORY "${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}"
                           DEFINITION GOOGLETEST_VERSION)
    if(hook_chain_gtest_version VERSION_LESS HOOK_CHAIN_GTEST_MIN_VERSION)
        message(FATAL_ERROR "GoogleTest ${HOOK_CHAIN_GTEST_MIN_VERSION} or newer is required, "
                            "${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR} holds '${hook_chain_gtest_version}'")
    endif()
else()
    find_package(SQLite3 REQUIRED)
    # Linux release builds link SQLite's archive where there is one: both programs start many
    # times a pass, and relocating the shared library was a large part of each start. Sanitizer
    # and debug builds keep the shared library their runtimes expect.
    if(NOT WIN32)
        find_library(HOOK_CHAIN_SQLITE3_ARCHIVE NAMES libsqlite3.a)
        mark_as_advanced(HOOK_CHAIN_SQLITE3_ARCHIVE)
    endif()
    if(CMAKE_BUILD_TYPE STREQUAL "Release" AND HOOK_CHAIN_SQLITE3_ARCHIVE)
        set_target_properties(SQLite::SQLite3 PROPERTIES
            IMPORTED_LOCATION "${HOOK_CHAIN_SQLITE3_ARCHIVE}"
            INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};m;Threads::Threads")
    endif()
    find_package(GTest ${HOOK_CHAIN_GTEST_MIN_VERSION} CONFIG REQUIRED)
endif()
