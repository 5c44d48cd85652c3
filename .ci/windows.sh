#!/usr/bin/env bash
# The Windows x86-64 leg: compiles every source with clang for Windows, cross-compiles everything
# with MinGW-w64 (preset "windows"), then runs the self-tests and the seven cases under Wine, also
# for a hook at a path of the Windows side, and the hook authors' projects that take this one in.
# Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=windows
build_dir="build/$preset"

# Without its preloader, Wine now and then fails to start a process when many start at once
# (CreateProcess: "Internal error"); with it, the concurrency tests pass run after run.
scripts/install-deps g++-mingw-w64-x86-64-posix wine64 wine64-preloader wine
# npm may come with a Node.js package of another origin; only a missing command needs Debian's.
if ! command -v npm >/dev/null; then
    scripts/install-deps npm
fi

# timed <what> <command>...: a step of this leg that says how long it took.
timed() {
    local what="$1" started=$SECONDS
    shift
    echo "-- $what"
    "$@"
    echo "-- $what: passed in $((SECONDS - started)) s"
}

# First, as it takes the least time: every source compiled with clang for the same target, so
# that a construct only GCC takes fails here before anything is built with it.
timed "every source compiled with clang for Windows x86-64" scripts/compile-with-clang

# The preset's Wine settings, for the commands run here directly.
export WINEPREFIX="$PWD/$build_dir/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The configure fetches SQLite's amalgamation once for every binary folder of the clone.
echo "-- configure"
cmake --preset "$preset" >/dev/null

# The build runs nothing under Wine (tests are listed when ctest starts), so it comes before Wine
# is even started: this is what a fresh clone without a running Wine gets.
echo "-- build"
cmake --build --preset "$preset"

# ctest starts the build's Wine server and prefix itself, before it lists the tests, and stops
# them after the last test (cmake/WineServer.cmake).
# Four at a time, as the test preset says: with one per core on a large machine, Wine's slow
# process starts and ends made the timing rows of the scheduling and limit tests fail now and then.
echo "-- self-tests under Wine"
ctest --preset "$preset" -L selftest --parallel 4

# The same server for the commands below, started the same way, so none of them pays for a
# server of its own nor has its output held by Wine's services.
wine_server() {
    cmake -DHOOK_CHAIN_WINE_ACTION="$1" -P "$build_dir/hook_chain_wine.cmake"
}
wine_server start
trap 'wine_server stop' EXIT

echo "-- hook_chain.exe under Wine"
# Wine's console output ends lines with CR LF; the log reads better without the CR.
(cd "$build_dir" && wine bin/hook_chain.exe </dev/null | tr -d '\r')

# A build in another binary folder checks the stand-in hook of that folder, not the one in
# build/windows. Only the check program and its hook are built there (the self-tests ran above);
# the SQLite amalgamation fetched for the first folder serves again.
other_dir="build/$preset-elsewhere"
echo "-- the same from another binary folder, $other_dir"
cmake --preset "$preset" -B "$other_dir" -DHOOK_CHAIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$other_dir" --target hook_chain
expected_hook="Z:$PWD/$other_dir/bin/vesk.exe"
compiled_hook="$(wine "$other_dir/bin/hook_chain.exe" --help </dev/null | tr -d '\r' | sed -n 2p)"
if [ "${compiled_hook#  }" != "$expected_hook" ]; then
    echo "$other_dir/bin/hook_chain.exe checks '${compiled_hook#  }', expected '$expected_hook'"
    exit 1
fi
wine "$other_dir/bin/hook_chain.exe" </dev/null | tr -d '\r'

# Built here, run there: a Windows build for a hook installed at a path of the Windows machine,
# not of this one. The same binary folder, configured again, rebuilds only the program's hook
# path; the stand-in is copied to that path inside the prefix, where Windows programs find it.
installed_hook='C:/Program Files/vesk/vesk.exe'
installed_copy="$WINEPREFIX/drive_c/Program Files/vesk/vesk.exe"
run_installed_hook() {
    cmake --preset "$preset" -B "$other_dir" -DHOOK_CHAIN_BUILD_TESTS=OFF \
        -DHOOK_EXE_PATH="$installed_hook" >/dev/null
    cmake --build "$other_dir" --target hook_chain
    mkdir -p "$(dirname "$installed_copy")"
    cp "$other_dir/bin/vesk.exe" "$installed_copy"
    local compiled output status=0
    compiled="$(wine "$other_dir/bin/hook_chain.exe" --help </dev/null | tr -d '\r' | sed -n 2p)"
    output="$(wine "$other_dir/bin/hook_chain.exe" </dev/null | tr -d '\r')" || status=$?
    rm -rf "$(dirname "$installed_copy")"
    echo "$output"
    if [ "${compiled#  }" != "$installed_hook" ]; then
        echo "$other_dir/bin/hook_chain.exe checks '${compiled#  }', expected '$installed_hook'"
        return 1
    fi
    if [ "$status" -ne 0 ] || ! grep -qx '\[  PASSED  \] 7 tests\.' <<<"$output"; then
        echo "exit status $status; expected 0 and all seven cases passed"
        return 1
    fi
}
timed "the same for a hook installed at $installed_hook" run_installed_hook

# Sandbox paths under a temporary folder of 240 characters reach well past Windows' classic
# 260-character limit. Wine takes TEMP and TMP from the Windows side, so they are set in the
# Windows command that starts the program.
long_temp='C:\long-temp'
while [ ${#long_temp} -lt 240 ]; do
    long_temp+='\'"$(printf 'segment%02d-%s' ${#long_temp} 'abcdefghijklmnopqrstuvwxyz')"
done
long_temp="${long_temp:0:240}"
long_temp="${long_temp%\\}"
long_temp_unix="$WINEPREFIX/drive_c/${long_temp#C:\\}"
long_temp_unix="${long_temp_unix//\\//}"

# run_in_long_temp <expected status> <program in bin/> [<variable>=<value>...]: runs the program
# with TEMP and TMP set to the long folder; fails unless it ends with the expected status and
# leaves the folder empty, whether its cases passed or failed.
run_in_long_temp() {
    local expected="$1" program="Z:$PWD/$build_dir/bin/$2" settings="" status=0
    shift 2
    for setting in "$@"; do
        settings+="set $setting&& "
    done
    program="${program//\//\\}"
    rm -rf "$WINEPREFIX/drive_c/long-temp"
    mkdir -p "$long_temp_unix"
    wine cmd /c "set TEMP=$long_temp&& set TMP=$long_temp&& $settings$program" </dev/null |
        tr -d '\r' || status=$?
    local left
    left="$(find "$long_temp_unix" -mindepth 1 -maxdepth 1)"
    rm -rf "$WINEPREFIX/drive_c/long-temp"
    if [ "$status" -ne "$expected" ]; then
        echo "exit status $status, expected $expected"
        return 1
    fi
    if [ -n "$left" ]; then
        echo "left in the temporary folder:"
        echo "$left"
        return 1
    fi
}

echo "-- hook_chain.exe under Wine, TEMP and TMP a folder of ${#long_temp} characters"
run_in_long_temp 0 hook_chain.exe

echo "-- the same with a hook that fails hook-check: the failed cases leave nothing behind either"
run_in_long_temp 101 hook_chain_faulty.exe HOOK_FAULT=check-exit-1
echo "-- nothing left in the long temporary folder"

# Its script stops the server when it is done.
echo "-- the hook authors' projects that take this one in, one of them run under Wine"
scripts/run-consumer windows

# The stopped server took the folder of its socket with it (cmake/WineServer.cmake): nothing of
# this prefix's Wine is left in the temporary folder.
server_folder="$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")"
if left="$(compgen -G "${TMPDIR:-/tmp}/wine-*/$server_folder")"; then
    echo "the Wine server left its folder in the temporary folder: $left"
    exit 1
fi
echo "-- nothing of Wine left in the temporary folder"
