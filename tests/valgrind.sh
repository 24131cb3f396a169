#!/bin/sh
# Runs the main paths of a built tolva-receipt under valgrind's memcheck and fails on any
# error that memcheck reports.
#
# Usage: tests/valgrind.sh path/to/tolva-receipt [path/to/tolva-receipt-pipe]
#
# With the front end (built the same way), its main paths follow, the message on a pipe:
# receipt, addressed bounce, report, a recipient that is not the list's, usage. It writes
# its lines to /dev/log: run the script under tests/devlog_guard.sh --allow.
#
# Paths: receipt, addressed bounce (small and 200 KB), addressed bounce in digest mode,
# report with several failures, trash address, the bounce cap, usage, a foreign address,
# and fatal ends (missing bounce directory, input on a pipe). Each run must end with its own
# status; memcheck's errors end it with 99 instead. Leaks are not checked: the program frees
# nothing by design and ends with _exit.
#
# The executable must be linked dynamically and without sanitizers, e.g.
#   cmake -S . -B build-valgrind -DTOLVA_STATIC=OFF -DTOLVA_TESTS=OFF
#   make -C build-valgrind tolva-receipt && tests/valgrind.sh build-valgrind/tolva-receipt
# In a static executable memcheck cannot replace malloc, so heap blocks go unchecked, and it
# takes the C library's start-up memory (thread-local storage, errno included) for
# uninitialised, which turns every run into false reports; such an executable is refused.
# Needs valgrind (and readelf) on PATH. Exits 0 when every run is clean, 1 when one is not,
# 2 when the executable cannot be checked.
set -u

exe=${1:?usage: $0 path/to/tolva-receipt [path/to/tolva-receipt-pipe]}
case $exe in
/*) ;;
*) exe=$(pwd)/$exe ;;
esac
fe=${2:-}
case $fe in
/* | "") ;;
*) fe=$(pwd)/$fe ;;
esac
[ -x "$exe" ] || { echo "valgrind.sh: $exe is not executable" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind not on PATH" >&2; exit 2; }
if ! readelf -lW "$exe" | grep -q 'program interpreter'; then
    echo "valgrind.sh: $exe is linked statically; build with -DTOLVA_STATIC=OFF" >&2
    exit 2
fi
if readelf -sW --dyn-syms "$exe" | grep -q __asan_init; then
    echo "valgrind.sh: $exe is built with the address sanitizer" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-valgrind-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
runs=0

# A fresh list directory: control files host/list/list, bounce/ and digest/bounce/.
new_list() {
    rm -rf "$work/list"
    mkdir -p "$work/list/bounce" "$work/list/digest/bounce"
    printf 'host\n' >"$work/list/outhost"
    printf 'list\n' >"$work/list/outlocal"
    printf 'list\n' >"$work/list/inlocal"
}

# check NAME WANT_STATUS WANT_FILES BOUNCE_DIR -- ARGS...: runs the program under memcheck
# with the message in $work/msg (a file), the environment in $envs, and checks the status,
# the absence of memcheck output and the number of files stored in BOUNCE_DIR.
check() {
    name=$1 want=$2 files=$3 bdir=$4
    shift 5
    # shellcheck disable=SC2086
    env -i $envs valgrind -q --error-exitcode=99 --leak-check=no --log-file="$work/vg.log" \
        "$exe" "$@" <"$work/msg" 2>"$work/err"
    verdict "$name" "$want" "$files" "$bdir" $?
}

# verdict NAME WANT_STATUS WANT_FILES BOUNCE_DIR STATUS: one run's line, ok or FAIL with its
# standard error and memcheck's report.
verdict() {
    runs=$((runs + 1))
    got=$(find "$4" -maxdepth 1 -type f -name 'd*' 2>/dev/null | wc -l)
    if [ "$5" -ne "$2" ] || [ -s "$work/vg.log" ] || [ "$got" -ne "$3" ]; then
        echo "FAIL $1: status $5 (want $2), $got stored (want $3)" >&2
        sed 's/^/  stderr: /' "$work/err" >&2
        sed 's/^/  memcheck: /' "$work/vg.log" >&2
        failed=1
    else
        echo "ok   $1"
    fi
}

msg='From: mailer@x
Subject: failure
X-Tlauth: tok

body
'
report='From: MAILER-DAEMON@x
Subject: failure notice

--boundary

Hi. This is the mail system at x.

<a@y>:
mailbox full

<b c@y>:
no such user

<d@y>:
over quota

--- Below this line is a copy of the message.

X-Tlauth: tok
'

new_list
printf '%s' "$msg" >"$work/msg"
envs="SENDER=list-return-42@host LOCAL=list-return-receipt DEFAULT=receipt"
check receipt 0 0 "$work/list/bounce" -- "$work/list"

new_list
envs="SENDER=joe@x LOCAL=list-return-123-joe=host DEFAULT=123-joe=host"
check "addressed bounce" 0 1 "$work/list/bounce" -- "$work/list"

new_list
{
    printf '%s' "$msg"
    i=0
    while [ $i -lt 4000 ]; do
        printf 'returned line %d of the message\n' $i
        i=$((i + 1))
    done
} >"$work/msg"
check "addressed bounce, 200 KB" 0 1 "$work/list/bounce" -- "$work/list"

new_list
printf '%s' "$msg" >"$work/msg"
envs="SENDER=joe@x LOCAL=list-digest-return-123-joe=host"
check "digest bounce" 0 1 "$work/list/digest/bounce" -- "$work/list"

new_list
printf '%s' "$report" >"$work/msg"
envs="SENDER= LOCAL=list-return-123- DEFAULT=123-"
check "report, three failures" 0 3 "$work/list/bounce" -- "$work/list"

new_list
printf '%s' "$msg" >"$work/msg"
envs="SENDER=joe@x LOCAL=list-return- DEFAULT="
check "trash address" 0 0 "$work/list/bounce" -- "$work/list"

new_list
i=0
while [ $i -lt 50 ]; do
    : >"$work/list/bounce/old$i"
    i=$((i + 1))
done
envs="SENDER=joe@x LOCAL=list-return-123-joe=host DEFAULT=123-joe=host"
check "bounce cap" 0 0 "$work/list/bounce" -- "$work/list"

new_list
check usage 100 0 "$work/list/bounce" --

new_list
envs="SENDER=joe@x LOCAL=other-return-123-joe=host"
check "foreign address" 100 0 "$work/list/bounce" -- "$work/list"

new_list
rmdir "$work/list/bounce"
envs="SENDER=joe@x LOCAL=list-return-123-joe=host DEFAULT=123-joe=host"
check "bounce directory missing" 111 0 "$work/list/bounce" -- "$work/list"

# A pipe cannot be rewound: the bounce path ends with 111.
new_list
runs=$((runs + 1))
# shellcheck disable=SC2086
printf '%s' "$msg" | env -i $envs valgrind -q --error-exitcode=99 --leak-check=no \
    --log-file="$work/vg.log" "$exe" "$work/list" 2>"$work/err"
st=$?
if [ "$st" -ne 111 ] || [ -s "$work/vg.log" ]; then
    echo "FAIL input on a pipe: status $st (want 111)" >&2
    sed 's/^/  memcheck: /' "$work/vg.log" >&2
    failed=1
else
    echo "ok   input on a pipe"
fi

# check_fe NAME WANT_STATUS WANT_FILES -- ARGS...: the front end under memcheck, the
# message in $work/msg on a pipe.
check_fe() {
    name=$1 want=$2 files=$3
    shift 4
    # shellcheck disable=SC2094 # the message is read, the log written: different files
    env -i TMPDIR="$work" valgrind -q --error-exitcode=99 --leak-check=no \
        --log-file="$work/vg.log" "$fe" "$@" <"$work/msg.pipe" 2>"$work/err" &
    cat "$work/msg" >"$work/msg.pipe"
    wait $!
    verdict "front end, $name" "$want" "$files" "$work/list/bounce" $?
}

if [ -n "$fe" ]; then
    mkfifo "$work/msg.pipe"
    new_list
    printf '%s' "$msg" >"$work/msg"
    check_fe receipt 0 0 -- "$work/list" list list-return-42@host list-return-receipt@host
    new_list
    check_fe "addressed bounce" 0 1 -- "$work/list" list joe@x list-return-123-joe=host@host
    new_list
    printf '%s' "$report" >"$work/msg"
    check_fe "report, three failures" 0 3 -- "$work/list" list "" list-return-123-@host
    new_list
    check_fe "not the list's address" 67 0 -- "$work/list" list "" other-return-1-@host
    new_list
    check_fe usage 75 0 -- "$work/list"
fi

if [ $failed -ne 0 ]; then
    echo "valgrind.sh: memcheck found errors or a run ended wrongly" >&2
    exit 1
fi
echo "valgrind.sh: $runs runs clean"
