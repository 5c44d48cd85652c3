#!/usr/bin/env bash
# A Windows program under Wine that has ended its interrupt watch and not yet itself, as the check
# program between its report and its end, interrupted by SIGINT: it ends with
# STATUS_CONTROL_C_EXIT (58 as a Unix status) as a Ctrl-C'd program does, not with the status
# Wine's own default handler gives (0), nor with its own.
#
# Usage: wine_interrupt_after_watch_test.sh OUTLIVED_WATCH_PROGRAM_EXE [WINE]
set -euo pipefail
program="$1"
wine="${2:-wine}"
scratch="$(mktemp -d)"
pid=""
cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
set -m # a job of its own, with SIGINT at its default as a terminal's job has it

mkfifo "$scratch/in" "$scratch/out"
"$wine" "$program" <"$scratch/in" >"$scratch/out" &
pid=$!
exec 3>"$scratch/in" # its standard input stays open until the end of this script
exec 4<"$scratch/out"
line=""
if ! IFS= read -r -t 60 -u 4 line || [[ "${line%$'\r'}" != "watch ended" ]]; then
    echo "FAILED: no 'watch ended' within 60 s, but '$line'" >&2
    exit 1
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=""
if [[ "$status" != 58 ]]; then
    echo "FAILED: exit status $status after SIGINT, not 58" >&2
    exit 1
fi
echo "SIGINT after the watch ended: exit status $status"
