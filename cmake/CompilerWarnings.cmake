# Warnings on for this project's code, in its compiler's own flags: MSVC (and clang-cl, which
# takes MSVC's flags) /W4, GCC and Clang -Wall -Wextra -Wpedantic; with HOOK_CHAIN_WERROR, as
# errors. Third-party code compiled here clears these (cmake/WindowsDependencies.cmake).
if(MSVC)
    # /utf-8: the sources are UTF-8 and so are the texts they print, whatever the code page of
    # the machine that builds them.
    add_compile_options(/W4 /utf-8)
    if(HOOK_CHAIN_WERROR)
        add_compile_options(/WX)
    endif()
else()
    add_compile_options(-Wall -Wextra -Wpedantic)
    if(HOOK_CHAIN_WERROR)
        add_compile_options(-Werror)
    endif()
endif()
