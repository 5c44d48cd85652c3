#!/usr/bin/env bash
# The Windows x86-64 leg: cross-compiles everything with MinGW-w64 (preset "windows"), then runs
# the self-tests and the seven cases under Wine. Installs what it needs first.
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

# The preset's Wine settings, for the commands run here directly.
export WINEPREFIX="$PWD/$build_dir/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

echo "-- SQLite amalgamation"
scripts/fetch-sqlite-amalgamation.sh "$PWD/$build_dir/_deps/sqlite-amalgamation"

echo "-- configure"
cmake --preset "$preset" \
    -DHOOK_CHAIN_SQLITE_AMALGAMATION_DIR="$PWD/$build_dir/_deps/sqlite-amalgamation" >/dev/null

# The build runs nothing under Wine (tests are listed when ctest starts), so it comes before Wine
# is even started: this is what a fresh clone without a running Wine gets.
echo "-- build"
cmake --build --preset "$preset"

# One Wine server for the rest of the leg, so each program start does not pay for a new one.
# Wine's background processes are started here with nothing attached: started by the test
# listing, they would keep its output pipe open until it times out.
echo "-- Wine prefix and server"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init </dev/null >/dev/null 2>&1

echo "-- self-tests under Wine"
ctest --preset "$preset" -L selftest

echo "-- hook_chain.exe under Wine"
# Wine's console output ends lines with CR LF; the log reads better without the CR.
(cd "$build_dir" && wine bin/hook_chain.exe </dev/null | tr -d '\r')
