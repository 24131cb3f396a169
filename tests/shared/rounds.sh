#!/bin/sh
# Deliveries that share names: in each round a fresh list directory is made under the first
# BASE, and RUNS deliveries per BASE (each BASE the same directory, through a mount of its
# own) are started together, each in a pid namespace of its own, so that all of them have
# the same process id and, but for a round that straddles a second, the same start time. The
# runs wait at a barrier and are let go together (within a few milliseconds). Plain POSIX sh: it runs on the build
# machine and, with busybox, in the NFS test's virtual machine.
#
# usage: rounds.sh [-p] [-w WRAP] [-x OUTER] [-r ROUNDS | -t SECONDS] [-k RUNS] -o OUT PROG BASE...
#   -p          PROG is the front end (tolva-receipt-pipe LISTDIR LIST SENDER RECIPIENT);
#               else it is tolva-receipt (SENDER, LOCAL and DEFAULT in the environment)
#   -w WRAP     words put before PROG (VAR=... for a preload)
#   -x OUTER    words put before the pid namespace's unshare (strace -f ... for a fault, so
#               that the program keeps the namespace's first process id)
#   -r ROUNDS   number of rounds (default 20); -t SECONDS: rounds until that much time
#   -k RUNS     runs per BASE and round (default 4)
#   -o OUT      the record: "E round id md5" for what each run is to store, "S round id
#               status" for how it ended, "M round id text" for what a failed run printed,
#               then "F round name md5" for every file a round's bounce directory holds
# check.awk reads the record. Needs root (unshare --pid).
set -u
pipe=0 wrap= outer= rounds=20 seconds= runs=4 out=
while getopts pw:x:r:t:k:o: opt; do
    case $opt in
    p) pipe=1 ;;
    w) wrap=$OPTARG ;;
    x) outer=$OPTARG ;;
    r) rounds=$OPTARG ;;
    t) seconds=$OPTARG rounds=1000000 ;;
    k) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ -z "$out" ] || [ $# -lt 2 ]; then
    echo "usage: $0 [-p] [-w WRAP] [-x OUTER] [-r ROUNDS | -t SECONDS] [-k RUNS] -o OUT PROG BASE..." >&2
    exit 2
fi
prog=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-rounds.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
: >"$out"
end=
[ -z "$seconds" ] || end=$(($(date +%s) + seconds))

n=0
while [ "$n" -lt "$rounds" ]; do
    if [ -n "$end" ] && [ "$(date +%s)" -ge "$end" ]; then
        break
    fi
    n=$((n + 1))
    list=$1/r$n
    mkdir -p "$list/bounce" "$list/digest/bounce" || exit 2
    echo example.org >"$list/outhost"
    echo list >"$list/outlocal"
    echo list >"$list/inlocal"
    rm -f "$work"/go "$work"/ready.* "$work"/msg.* "$work"/st.* "$work"/err.*
    c=0 all=0
    for base in "$@"; do
        c=$((c + 1))
        j=0
        while [ "$j" -lt "$runs" ]; do
            j=$((j + 1))
            all=$((all + 1))
            id=c${c}x$j
            # A bounce of 20 to 60 KB, distinct in every byte range that matters: its id at
            # both ends and random padding in between.
            msg=$work/msg.$id
            {
                printf 'From: MAILER-DAEMON@mx.example.net\nSubject: bounce %s.%s\n\n' "$n" "$id"
                head -c $((15000 + $(od -An -N2 -tu2 /dev/urandom) % 30000)) /dev/urandom | base64
                printf 'end of bounce %s.%s\n' "$n" "$id"
            } >"$msg"
            sum=$({ printf 'u%s@example.net\000%s\000Return-Path: <>\n' "$id" "$n"; cat "$msg"; } |
                md5sum)
            echo "E $n $id ${sum%% *}" >>"$out"
            action=$n-u$id=example.net
            if [ $pipe = 1 ]; then
                cmd="$wrap $prog $base/r$n list '' list-return-$action@example.org"
            else
                cmd="env -i SENDER= LOCAL=list-return-$action DEFAULT=$action $wrap $prog $base/r$n"
            fi
            # shellcheck disable=SC2016,SC2086 # expanded by the inner shell; $outer: words
            $outer unshare -p -f sh -c '
                : >"$1/ready.$2"
                while [ ! -e "$1/go" ]; do sleep 0.002; done
                exec '"$cmd"' <"$1/msg.$2" 2>"$1/err.$2"' sh "$work" "$id" </dev/null &&
                echo 0 >"$work/st.$id" || echo $? >"$work/st.$id" &
        done
    done
    # The barrier: every run is in its namespace and waiting before any starts.
    while [ "$(find "$work" -name 'ready.*' | wc -l)" -lt "$all" ]; do
        sleep 0.01
    done
    : >"$work/go"
    wait
    for f in "$work"/st.*; do
        id=${f##*/st.}
        st=$(cat "$f")
        echo "S $n $id $st" >>"$out"
        [ "$st" = 0 ] || echo "M $n $id $(head -c 300 "$work/err.$id" | tr '\n' ' ')" >>"$out"
    done
done

i=0
while [ "$i" -lt "$n" ]; do
    i=$((i + 1))
    for f in "$1/r$i"/bounce/* "$1/r$i"/digest/bounce/*; do
        [ -e "$f" ] || continue
        sum=$(md5sum <"$f")
        echo "F $i ${f##*/} ${sum%% *}" >>"$out"
    done
done
