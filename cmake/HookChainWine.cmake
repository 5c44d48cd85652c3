# HOOK_CHAIN_UNDER_WINE: ON when this build's Windows programs run under Wine on the build host (a
# cross build for Windows whose emulator is Wine). Wine maps the host's root to drive Z:, so a host
# path /a/b is Z:/a/b to those programs.
set(HOOK_CHAIN_UNDER_WINE OFF)
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 hook_chain_emulator)
    get_filename_component(hook_chain_emulator_name "${hook_chain_emulator}" NAME)
    if(hook_chain_emulator_name MATCHES "^wine")
        set(HOOK_CHAIN_UNDER_WINE ON)
    endif()
endif()
# Also for the functions that a hook's own project calls, from its own folders.
set_property(GLOBAL PROPERTY HOOK_CHAIN_UNDER_WINE ${HOOK_CHAIN_UNDER_WINE})
