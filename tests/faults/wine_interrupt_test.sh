#!/usr/bin/env bash
# The Windows check program under Wine, interrupted by SIGINT as a terminal's Ctrl-C sends it:
# to the program alone and to its whole process group, with the cases one after the other and
# at once. Each time the report is whole (all seven outcomes, the summary, the interruption's
# line and the XML file), every failed case says it was interrupted, the program ends with
# STATUS_CONTROL_C_EXIT (58 as a Unix status: its low byte) and Wine's temporary folder holds
# nothing new.
#
# Usage: wine_interrupt_test.sh CHECK_PROGRAM_EXE [WINE]
set -euo pipefail
program="$1"
wine="${2:-wine}"
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
scratch="$(mktemp -d)"
pid=""
cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
set -m # each run a job of its own, with SIGINT at its default as a terminal's job has it

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$temp"
before="$(ls -A "$temp")"
for target in program group; do
    for jobs in 1 7; do
        what="SIGINT to the $target, --jobs=$jobs"
        : >"$scratch/pids"
        rm -f "$scratch/report.xml"
        HOOK_FAULT=idle-hang HOOK_FAULT_PIDS="$(winepath -w "$scratch/pids")" \
            "$wine" "$program" "--jobs=$jobs" --hook_timeout=0 \
            "--gtest_output=xml:$(winepath -w "$scratch/report.xml")" >"$scratch/raw" 2>&1 &
        pid=$!
        # The fault hook lists each hook that hangs: one is in flight then.
        for ((i = 0; i < 600; i++)); do
            [[ -s "$scratch/pids" ]] && break
            sleep 0.1
        done
        if [[ ! -s "$scratch/pids" ]]; then
            fail "$what: no hang started within 60 s"
            continue
        fi
        if [[ "$target" == group ]]; then
            kill -INT -- "-$pid"
        else
            kill -INT "$pid"
        fi
        status=0
        wait "$pid" || status=$?
        pid=""
        tr -d '\r' <"$scratch/raw" >"$scratch/out"
        [[ "$status" == 58 ]] || fail "$what: exit status $status, not 58"
        outcomes="$(grep -cE '^\[ +(OK|FAILED) +\] hook_chain\.[a-z_]+ \(' "$scratch/out" || true)"
        [[ "$outcomes" == 7 ]] || fail "$what: $outcomes outcomes, not 7"
        failed="$(grep -c '^Failed$' "$scratch/out" || true)"
        interrupted="$(grep -A1 '^Failed$' "$scratch/out" | grep -c '^interrupted by Ctrl-C' || true)"
        [[ "$failed" -ge 1 && "$failed" == "$interrupted" ]] ||
            fail "$what: $failed failed cases, $interrupted of them interrupted"
        grep -q '^hook_chain_faulty: the run was interrupted by Ctrl-C; ' "$scratch/out" ||
            fail "$what: no line that says the run was interrupted"
        testcases="$(grep -c '<testcase ' "$scratch/report.xml" 2>/dev/null || true)"
        [[ "$testcases" == 7 ]] || fail "$what: the XML report holds $testcases cases, not 7"
        [[ "$(ls -A "$temp")" == "$before" ]] || fail "$what: left in $temp: $(ls -A "$temp")"
        if ((failures > 0)); then
            cat "$scratch/out" >&2
            exit 1
        fi
        echo "$what: exit $status, $outcomes outcomes, $interrupted interrupted, nothing left"
    done
done
