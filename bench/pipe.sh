#!/usr/bin/env bash
# Benchmark of the front end tolva-receipt-pipe: the cost per message of running the program
# through it, with the message in a file and on a pipe, against the program alone and
# against the shell adapter that it replaced (taken from the repository's history).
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
# The last commit that still had the shell adapter.
script_commit=4653d60
script_path=contrib/postfix/tolva-receipt-postfix

# shellcheck source=bench/common.sh
. "$here/common.sh"

bench_build tolva-receipt tolva-receipt-pipe

# Everything on tmpfs: the spool, the bounce directory and the inputs.
work=$(tmpfs_dir tolva-bench-pipe)
[ -n "$work" ] || work=$(mktemp -d "$build/bench-pipe.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "work directory: $(stat -f -c %T "$work")"

# The installed layout: the front end and the adapter find ../../bin/tolva-receipt.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/libexec/tolva-receipt"
cp "$build/tolva-receipt" "$prefix/bin/"
cp "$build/tolva-receipt-pipe" "$prefix/libexec/tolva-receipt/"
prog=$prefix/bin/tolva-receipt
fe=$prefix/libexec/tolva-receipt/tolva-receipt-pipe
script=""
if ! command -v git >/dev/null 2>&1; then
    say "shell adapter: git is not installed: its columns are skipped"
elif ! git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
    say "shell adapter: $repo is not a git clone: its columns are skipped"
elif git -C "$repo" show "$script_commit:$script_path" >"$prefix/libexec/tolva-receipt/tolva-receipt-postfix" 2>/dev/null; then
    script=$prefix/libexec/tolva-receipt/tolva-receipt-postfix
    chmod +x "$script"
    say "shell adapter: $script_path of $script_commit"
else
    say "shell adapter: not in this clone's history ($script_commit): its columns are skipped"
fi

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

# Driver commands. $1: -i (a file) or -I (a pipe); the path decides the rest.
receipt_env=(-e SENDER=list-return-123@host -e LOCAL=list-return-receipt -e DEFAULT=receipt)
bounce_env=(-e SENDER= -e LOCAL=list-return-123-joe=host -e DEFAULT=123-joe=host)
receipt_args=("$list" list list-return-123@host list-return-receipt@host)
bounce_args=("$list" list "" list-return-123-joe=host@host)
fe_env=(-e TMPDIR="$work")
script_env=(-e TMPDIR="$work" -e PATH=/usr/bin:/bin)
cmd() {  # NAME PATH(receipt|bounce) -i|-I KIND(program|pipe|script)
    local name=$1 path=$2 how=$3 kind=$4 input files=()
    if [ "$path" = receipt ]; then input=$in/receipt; else input=$in/b4k; files=(-c "$list/bounce" -f 1); fi
    local -n envs=${path}_env args=${path}_args
    case $kind in
        program) printf '%s\0' -p "$name" "$how" "$input" "${files[@]}" "${envs[@]}" -- "$prog" "$list" ;;
        pipe) printf '%s\0' -p "$name" "$how" "$input" "${files[@]}" "${fe_env[@]}" -- "$fe" "${args[@]}" ;;
        script) printf '%s\0' -p "$name" "$how" "$input" "${files[@]}" "${script_env[@]}" -- "$script" "${args[@]}" ;;
    esac
}
results=$work/results
: >"$results"
run() {  # TITLE CALL... (each call one word: "NAME PATH HOW KIND")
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
    section "$path: the program alone (message in a file), the front end and the shell adapter ($rounds rounds)"
    calls=("program $path -i program" "pipe-file $path -i pipe" "pipe-pipe $path -I pipe")
    [ -n "$script" ] && calls+=("script-file $path -i script" "script-pipe $path -I script")
    run "$path" "${calls[@]}"
done

section "execve per message (strace -f), receipt and addressed bounce, message on a pipe"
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
    env -i TMPDIR="$work" PATH=/usr/bin:/bin SENDER= LOCAL=list-return-123-joe=host DEFAULT=123-joe=host \
        strace -f -qq -e trace=execve -e signal=none -o "$work/trace" "$@" <"$input" >/dev/null 2>&1 || true
    grep -c 'execve(' "$work/trace"
}
if [ "$have_strace" = 1 ]; then
    e_prog=$(execs bounce "$prog" "$list")
    e_fe_r=$(execs receipt "$fe" "${receipt_args[@]}")
    e_fe_b=$(execs bounce "$fe" "${bounce_args[@]}")
    printf '  %-40s %8s %8s\n' "run" "receipt" "bounce"
    printf '  %-40s %8s %8s\n' "program alone (message in a file)" "1" "$e_prog"
    printf '  %-40s %8s %8s\n' "tolva-receipt-pipe" "$e_fe_r" "$e_fe_b"
    if [ -n "$script" ]; then
        printf '  %-40s %8s %8s\n' "shell adapter" "$(execs receipt "$script" "${receipt_args[@]}")" \
            "$(execs bounce "$script" "${bounce_args[@]}")"
    fi
else
    say "  strace not usable here: execve counts skipped"
fi

section "summary: ratios to the program alone with the message in a file"
printf '  %-12s %-12s %10s %10s\n' path run wall cpu
for path in receipt bounce; do
    for n in pipe-file pipe-pipe ${script:+script-file script-pipe}; do
        printf '  %-12s %-12s %10s %10s\n' "$path" "$n" \
            "$(ratio "$(get "$path" "$n" wall)" "$(get "$path" program wall)")" \
            "$(ratio "$(get "$path" "$n" cpu)" "$(get "$path" program cpu)")"
    done
done

section "goals"
goal "receipt wall, front end (file) / program" "$(ratio "$(get receipt pipe-file wall)" "$(get receipt program wall)")" 1.6
goal "bounce wall, front end (file) / program" "$(ratio "$(get bounce pipe-file wall)" "$(get bounce program wall)")" 1.6
if [ "$have_strace" = 1 ]; then
    goal "execve per receipt through the front end" "$e_fe_r" 2
    goal "execve per bounce through the front end" "$e_fe_b" 2
fi
say "  $fails goal(s) not met"
