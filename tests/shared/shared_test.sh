#!/bin/sh
# Deliveries into one bounce directory that share names, as runs on several hosts or in
# containers with pid namespaces of their own do (rounds.sh): every run acknowledged with 0
# has its bounce stored exactly once and whole, no other run's bounce is stored, and no run
# fails for want of a name. Once through the move (renameat2) and once through the link
# fallback (renameat2 refused with EINVAL by strace, as NFS refuses it, and each fsync held
# up for 30 ms). The control, the
# same program dynamically linked with truncate.so preloaded (the temporary file opened with
# truncation instead of exclusively), must lose or tear bounces in both, or the test proves
# nothing. Skipped (77) where no pid namespace can be made; the fallback where strace cannot
# run.
#
# Measured here: none of the 300 real runs ends with 111 (6 at once with one name, 8 names
# to try); with 12 at once, the 4 past the eighth of each round do (80 of 240), as they must.
#
# usage: shared_test.sh PROG [CONTROL_PROG PRELOAD]
set -u
here=$(cd "$(dirname "$0")" && pwd)
prog=$1
control=${2:-}
preload=${3:-}
if ! unshare -p -f true >/dev/null 2>&1; then
    echo "skipped: no pid namespace here (unshare -p -f takes root)"
    exit 77
fi
rounds=${TOLVA_SHARED_ROUNDS:-25}
runs=6
work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-shared.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
paths="rename"
if strace -f -qq -o /dev/null -e inject=renameat2:error=EINVAL true >/dev/null 2>&1; then
    paths="$paths link"
else
    echo "note: strace cannot run here: the link fallback is not tested"
fi
failed=0
# one NAME PATH PROG WRAP: the rounds, then the counts; prints them and sets $line.
one() {
    outer=
    # Under strace the runs start one by one; a sync of 30 ms (a slow disk) keeps them
    # overlapping, as they do without it.
    [ "$2" = rename ] ||
        outer="strace -f -qq -o /dev/null -e inject=renameat2:error=EINVAL -e inject=fsync:delay_enter=30000"
    mkdir "$work/$1.$2"
    sh "$here/rounds.sh" -r "$rounds" -k $runs -w "$4" -x "$outer" -o "$work/$1.$2.rec" "$3" \
        "$work/$1.$2" ||
        { echo "FAIL: $1, $2: the rounds did not run"; failed=$((failed + 1)); line=; return; }
    line=$(awk -f "$here/check.awk" "$work/$1.$2.rec")
    echo "$1, $2: $rounds rounds of $runs: $line"
}
for path in $paths; do
    one real "$path" "$prog" ""
    case $line in
    "runs $((rounds * runs)), acknowledged $((rounds * runs)), failed 0, lost 0, torn 0, duplicated 0, wrongly 0, temporary 0") ;;
    *)
        echo "FAIL: real, $path: want every run acknowledged, stored once and whole"
        grep '^M' "$work/real.$path.rec" | head -n 5
        failed=$((failed + 1))
        ;;
    esac
    [ -n "$control" ] || continue
    one control "$path" "$control" "LD_PRELOAD=$preload"
    case $line in
    *", lost 0, torn 0, duplicated 0, wrongly 0,"* | "")
        echo "FAIL: control, $path: a truncating store lost nothing: the test proves nothing"
        failed=$((failed + 1))
        ;;
    esac
done
[ $failed = 0 ]
