# Third-party packages, all found as installed packages (see the README for the Debian names).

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
    find_package(GTest ${HOOK_CHAIN_GTEST_MIN_VERSION} CONFIG REQUIRED)
endif()
