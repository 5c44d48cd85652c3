# One row of the configure-time check of a hook path, run as
#   cmake -DPLATFORM=<Linux|Windows|Wine> -DVALUE=<hook path> -P hook_path_check.cmake
# Prints "hook path accepted" when the check lets VALUE through, or the check's refusal.
if(PLATFORM STREQUAL "Linux")
    unset(WIN32)
elseif(PLATFORM MATCHES "^(Windows|Wine)$")
    set(WIN32 1)
else()
    message(FATAL_ERROR "PLATFORM must be Linux, Windows or Wine, got '${PLATFORM}'")
endif()
if(PLATFORM STREQUAL "Wine")
    set_property(GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE ON)
else()
    set_property(GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE OFF)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../HookChainProgram.cmake")
hook_chain_validate_hook_path("${VALUE}" HOOK_EXE_PATH)
message(NOTICE "hook path accepted")
