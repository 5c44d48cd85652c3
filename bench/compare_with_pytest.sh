#!/usr/bin/env bash
# Times the check program against the same seven cases written with pytest, both against the
# stand-in hook of the bench build. The two commands alternate, so a change in the machine's load
# hits both alike; the medians and their ratio are printed at the end.
#
# Usage: bench/compare_with_pytest.sh [--build] [RUNS] [-- hook_chain arguments]
#   --build   configure and build with the bench preset first (otherwise nothing is built)
#   RUNS      timed runs of each command, default 21, after one untimed warm-up run of each
# Environment: PYTHON, a Python 3 with pytest (default: python3 if it has pytest, else
# /usr/bin/python3).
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
for program in hook_chain vesk; do
    if [ ! -x "$bin/$program" ]; then
        echo "$0: $bin/$program is missing; run with --build" >&2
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
peer=("$python" -m pytest -q -o "cache_dir=$PWD/build/bench/pytest_cache" bench/pytest_peer)
program=("$bin/hook_chain" "${program_args[@]}")

log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT

# Runs a command with its output in the log folder and prints its wall time in microseconds.
# A failing command ends the script with its output shown.
timed() {
    local name="$1"
    shift
    local start="$EPOCHREALTIME"
    if ! "$@" >"$log/$name.out" 2>&1; then
        echo "$0: '$*' failed:" >&2
        cat "$log/$name.out" >&2
        exit 1
    fi
    local end="$EPOCHREALTIME"
    echo $(((${end/./} - ${start/./})))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
timed program "${program[@]}" >/dev/null
timed peer "${peer[@]}" >/dev/null
: >"$log/program.times"
: >"$log/peer.times"
for ((i = 0; i < runs; ++i)); do
    timed program "${program[@]}" >>"$log/program.times"
    timed peer "${peer[@]}" >>"$log/peer.times"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

program_median=$(median <"$log/program.times")
peer_median=$(median <"$log/peer.times")
awk -v runs="$runs" -v p="$program_median" -v q="$peer_median" \
    -v pmin="$(sort -n "$log/program.times" | head -1)" -v qmin="$(sort -n "$log/peer.times" | head -1)" 'BEGIN {
    printf "runs of each: %d, alternating\n", runs
    printf "hook_chain       median %8.1f ms  (fastest %.1f ms)\n", p / 1000, pmin / 1000
    printf "pytest peer      median %8.1f ms  (fastest %.1f ms)\n", q / 1000, qmin / 1000
    ratio = p / q
    printf "ratio hook_chain/pytest = %.3f, target 0.050: %s\n", ratio, ratio <= 0.05 ? "met" : "MISSED"
}'
