#!/usr/bin/env bash
# Benchmark of the front end tolva-receipt-pipe: the cost per message of a delivery through
# it, with the message on a pipe as agents give it, against tolva-receipt alone with the
# message in a file and against /bin/true; for the static build and for the dynamic one
# that the Debian package ships, side by side in one run.
# Usage: bench/pipe.sh            (see bench/README.md; BENCH_QUICK=1 for a short run)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    rounds=60
else
    rounds=${BENCH_ROUNDS:-400}
fi

# shellcheck source=bench/common.sh
. "$here/common.sh"

# The static build in $build (bench_build), the dynamic one beside it, both in Release.
bench_build tolva-receipt tolva-receipt-pipe
dynamic=$build-dynamic
cmake -S "$repo" -B "$dynamic" -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF -DTOLVA_STATIC=OFF \
    >"$build/bench-cmake-dynamic.log" 2>&1 || { cat "$build/bench-cmake-dynamic.log"; exit 1; }
cmake --build "$dynamic" -j "$(nproc)" --target tolva-receipt tolva-receipt-pipe \
    >"$build/bench-build-dynamic.log" 2>&1 || { cat "$build/bench-build-dynamic.log"; exit 1; }

# Everything on tmpfs: the spool, the bounce directory and the inputs.
work=$(tmpfs_dir tolva-bench-pipe)
[ -n "$work" ] || work=$(mktemp -d "$build/bench-pipe.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "work directory: $(stat -f -c %T "$work")"

for v in static dynamic; do
    mkdir -p "$work/$v"
    src=$build
    [ "$v" = static ] || src=$dynamic
    cp "$src/tolva-receipt" "$src/tolva-receipt-pipe" "$work/$v/"
done
say "static:  $(file -b "$work/static/tolva-receipt-pipe" | cut -d, -f1-2)"
say "dynamic: $(file -b "$work/dynamic/tolva-receipt-pipe" | cut -d, -f1-2)"

list=$work/list
mkdir -p "$list/bounce" "$list/digest/bounce"
printf 'host\n' >"$list/outhost"
printf 'list\n' >"$list/outlocal"
printf 'list\n' >"$list/inlocal"
in=$work/in
mkdir -p "$in"
printf 'Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-receipt@host\nSubject: delivery receipt\nX-Tlauth: 0123456789abcdef\nDate: Tue, 1 Dec 2026 10:00:00 +0000\n\nYour message was delivered.\n' >"$in/receipt"
awk 'BEGIN {
    printf "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-123-joe=host@host\nSubject: failure notice\n\nThe message below could not be delivered.\n\n"
    for (i = 0; i < 52; i++) printf "%s\n", substr("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw", 1, 76)
}' >"$in/b4k"
say "inputs: receipt $(stat -c %s "$in/receipt") B, addressed bounce $(stat -c %s "$in/b4k") B"

# Driver commands. The front end's lines go to the mail log: where the machine has a
# /dev/log, that costs a datagram per line, as in service.
receipt_env=(-e SENDER=list-return-123@host -e LOCAL=list-return-receipt -e DEFAULT=receipt)
bounce_env=(-e SENDER= -e LOCAL=list-return-123-joe=host -e DEFAULT=123-joe=host)
receipt_args=("$list" list list-return-123@host list-return-receipt@host)
bounce_args=("$list" list "" list-return-123-joe=host@host)
cmd() {  # NAME PATH(receipt|bounce) -i|-I KIND(program|pipe|true) VARIANT
    local name=$1 path=$2 how=$3 kind=$4 v=$5 input files=()
    if [ "$path" = receipt ]; then input=$in/receipt; else input=$in/b4k; files=(-c "$list/bounce" -f 1); fi
    local -n envs=${path}_env args=${path}_args
    case $kind in
        program) printf '%s\0' -p "$name" "$how" "$input" "${files[@]}" "${envs[@]}" -- "$work/$v/tolva-receipt" "$list" ;;
        pipe) printf '%s\0' -p "$name" "$how" "$input" "${files[@]}" -e TMPDIR="$work" -- "$work/$v/tolva-receipt-pipe" "${args[@]}" ;;
        true) printf '%s\0' -p "$name" "$how" "$input" -- /bin/true ;;
    esac
}
results=$work/results
: >"$results"
run() {  # TITLE CALL... (each call one word: "NAME PATH HOW KIND VARIANT")
    local title=$1 args=() call
    shift
    for call in "$@"; do
        [ ${#args[@]} -gt 0 ] && args+=("::")
        local -a parts
        read -r -a parts <<<"$call"
        while IFS= read -r -d '' a; do args+=("$a"); done < <(cmd "${parts[@]}")
    done
    "$driver" -n "$rounds" -w 20 -t "$title" "${args[@]}" | tee -a "$results" | grep -v '^RESULT'
}

for path in receipt bounce; do
    section "$path: each build's program alone (message in a file) and its front end; /bin/true ($rounds rounds)"
    run "$path" "program-static $path -i program static" "pipe-static $path -I pipe static" \
        "file-static $path -i pipe static" "program-dynamic $path -i program dynamic" \
        "pipe-dynamic $path -I pipe dynamic" "file-dynamic $path -i pipe dynamic" \
        "true $path -i true static"
done

section "execve per message (strace -f), message on a pipe"
have_strace=0
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
    have_strace=1
fi
# execs PATH PROGRAM ARGS...: the execve calls of one run, the message on a pipe.
execs() {
    local path=$1 input=$in/receipt
    shift
    [ "$path" = receipt ] || input=$in/b4k
    rm -f "$list/bounce"/*
    env -i TMPDIR="$work" PATH=/usr/bin:/bin \
        strace -f -qq -e trace=execve,execveat -e signal=none -o "$work/trace" "$@" <"$input" >/dev/null 2>&1 || true
    grep -c 'execve' "$work/trace"
}
if [ "$have_strace" = 1 ]; then
    e_r=$(cat "$in/receipt" | execs receipt "$work/dynamic/tolva-receipt-pipe" "${receipt_args[@]}")
    e_b=$(cat "$in/b4k" | execs bounce "$work/dynamic/tolva-receipt-pipe" "${bounce_args[@]}")
    printf '  %-40s %8s %8s\n' "run" "receipt" "bounce" "tolva-receipt-pipe" "$e_r" "$e_b"
else
    say "  strace not usable here: execve counts skipped"
fi

section "summary: wall and cpu time, ratios to the same build's program alone (message in a file) and to /bin/true"
printf '  %-9s %-8s %-6s %12s %12s %12s\n' path build input "wall/program" "cpu/program" "wall/true"
for path in receipt bounce; do
    for v in static dynamic; do
        for n in pipe file; do
            printf '  %-9s %-8s %-6s %12s %12s %12s\n' "$path" "$v" "$([ $n = pipe ] && echo pipe || echo file)" \
                "$(ratio "$(get "$path" "$n-$v" wall)" "$(get "$path" "program-$v" wall)")" \
                "$(ratio "$(get "$path" "$n-$v" cpu)" "$(get "$path" "program-$v" cpu)")" \
                "$(ratio "$(get "$path" "$n-$v" wall)" "$(get "$path" true wall)")"
        done
    done
done

section "goals"
for path in receipt bounce; do
    for v in static dynamic; do
        goal "$path wall, $v front end (pipe) / program (file)" \
            "$(ratio "$(get "$path" "pipe-$v" wall)" "$(get "$path" "program-$v" wall)")" 1.2
    done
done
if [ "$have_strace" = 1 ]; then
    goal "execve per receipt through the front end" "$e_r" 1
    goal "execve per bounce through the front end" "$e_b" 1
fi
say "  $fails goal(s) not met"
