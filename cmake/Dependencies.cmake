# Third-party packages, all found as installed packages (see the README for the Debian names).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
    include(cmake/WindowsDependencies.cmake)
else()
    find_package(SQLite3 REQUIRED)
    find_package(GTest REQUIRED)
endif()
