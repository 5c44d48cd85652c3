#!/usr/bin/env bash
# Times the check program against the same seven cases written with pytest, both against the
# stand-in hook of the bench build. The commands alternate, so a change in the machine's load hits
# them alike; the medians and the ratio are printed at the end. Two start-up floors run in the same
# rotation: the check program listing its cases, and pytest collecting the peer without running it.
#
# Usage: bench/compare_with_pytest.sh [--build] [RUNS] [-- hook_chain arguments]
#   --build   configure and build with the bench preset first (otherwise nothing is built)
#   RUNS      timed runs of each command, default 21, after one untimed warm-up run of each
# Environment: PYTHON, a Python 3 with pytest (default: python3 if it has pytest, else
# /usr/bin/python3); HOOK_CHAIN_PROGRAM, the check program to time (default: the bench build's).
# Both sides run the bench build's stand-in hook. The target is 0.05 of the peer's time, 0.035 where
# TMPDIR is on tmpfs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=0
runs=21
program_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=1 ;;
        --) shift; program_args=("$@"); break ;;
        *[!0-9]* | "" | 0) echo "usage: $0 [--build] [RUNS] [-- hook_chain arguments]" >&2; exit 2 ;;
        *) runs="$1" ;;
    esac
    shift
done

if [ "$build" -eq 1 ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench >/dev/null
fi

bin="$PWD/build/bench/bin"
program="${HOOK_CHAIN_PROGRAM:-$bin/hook_chain}"
for file in "$program" "$bin/vesk"; do
    if [ ! -x "$file" ]; then
        echo "$0: $file is missing; run with --build" >&2
        exit 2
    fi
done

python="${PYTHON:-}"
if [ -z "$python" ]; then
    python=python3
    if ! python3 -c 'import pytest' 2>/dev/null; then
        python=/usr/bin/python3
    fi
fi
if ! "$python" -c 'import pytest' 2>/dev/null; then
    echo "$0: $python has no pytest (scripts/install-deps python3-pytest)" >&2
    exit 2
fi

# pytest as a user runs it: bytecode and its cache written, but the cache kept in the build tree.
export HOOK_CHAIN_PEER_VESK="$bin/vesk"
unset PYTHONDONTWRITEBYTECODE
pytest=("$python" -m pytest -q -o "cache_dir=$PWD/build/bench/pytest_cache")

names=(hook_chain pytest_peer hook_chain_start pytest_collect)
commands=(
    "$(printf '%q ' "$program" "${program_args[@]}")"
    "$(printf '%q ' "${pytest[@]}" bench/pytest_peer)"
    "$(printf '%q ' "$program" --gtest_list_tests)"
    "$(printf '%q ' "${pytest[@]}" --collect-only bench/pytest_peer)"
)

log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT

# Runs command number $1 with its output in the log folder and appends its wall time in
# microseconds to its times file. A failing command ends the script with its output shown.
timed() {
    local name="${names[$1]}"
    local start="$EPOCHREALTIME"
    if ! eval "${commands[$1]}" >"$log/$name.out" 2>&1; then
        echo "$0: '${commands[$1]}' failed:" >&2
        cat "$log/$name.out" >&2
        exit 1
    fi
    local end="$EPOCHREALTIME"
    echo $((${end/./} - ${start/./})) >>"$log/$name.times"
}

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!names[@]}"; do
    timed "$i"
    : >"$log/${names[$i]}.times"  # the warm-up run is not counted
done
for ((run = 0; run < runs; ++run)); do
    for i in "${!names[@]}"; do
        timed "$i"
    done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo "runs of each: $runs, alternating; hook_chain arguments: ${program_args[*]:-(none)}"
for name in "${names[@]}"; do
    printf '%-17s median %8.1f ms  (fastest %.1f ms)\n' "$name" \
        "$(median "$log/$name.times" | awk '{ print $1 / 1000 }')" \
        "$(sort -n "$log/$name.times" | head -1 | awk '{ print $1 / 1000 }')"
done
# Where no call waits for a disk, the check program's own share is all that is left.
target=0.050
if [ "$(stat -f -c %T "${TMPDIR:-/tmp}")" = tmpfs ]; then
    target=0.035
fi
awk -v p="$(median "$log/hook_chain.times")" -v q="$(median "$log/pytest_peer.times")" -v t="$target" 'BEGIN {
    ratio = p / q
    printf "ratio hook_chain/pytest_peer = %.3f, target %.3f: %s\n", ratio, t, ratio <= t ? "met" : "MISSED"
}'
