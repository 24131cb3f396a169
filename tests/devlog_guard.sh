#!/bin/bash
# Runs a command (a test suite) with a /dev/log of its own that counts what reaches it, and
# fails when anything did: no test may write to the machine's mail log.
#
# usage: devlog_guard.sh [--allow] CMD...
#
# With --allow, records are expected (a run of the front end outside the test suite): they
# are counted and kept from the machine's log, and the status is CMD's.
#
# CMD runs in a mount namespace of its own whose /dev is a tmpfs holding every entry of the
# machine's /dev (each bound in, so paths, devices, /dev/pts and /dev/shm are the machine's)
# except /dev/log, which is a datagram socket read by a receiver of this script. The
# receiver counts every record; after CMD, a last record of the guard's own shows that all
# sent before it were read. The machine's /dev/log is the datagram socket of its log daemon,
# as the program's front end expects: a client of a stream /dev/log could not reach it
# either.
#
# Status: CMD's when it failed; else 1 when a record arrived; else 0; 2 when the namespace
# cannot be made (run it as root). The count and the first records are printed.
set -u

allow=${TOLVA_DEVLOG_ALLOW:-}
if [ "${1:-}" = --allow ]; then
    allow=1
    shift
fi
if [ -z "${TOLVA_DEVLOG_GUARD:-}" ]; then
    if [ $# = 0 ]; then
        echo "usage: $0 CMD..." >&2
        exit 2
    fi
    tmp=$(mktemp -d) || exit 2
    trap 'rm -rf "$tmp"' EXIT
    TOLVA_DEVLOG_GUARD=$tmp TOLVA_DEVLOG_ALLOW=$allow unshare --mount --propagation private \
        bash "$0" "$@"
    exit
fi

# ---- inside the namespace ------------------------------------------------------------------
tmp=$TOLVA_DEVLOG_GUARD
unset TOLVA_DEVLOG_GUARD TOLVA_DEVLOG_ALLOW
die() {
    echo "devlog_guard: $*" >&2
    exit 2
}

# The new /dev is made aside and moved over the machine's; none of these mounts records
# itself in the machine's /run/mount/utab (-n).
dev=$tmp/dev
mkdir "$dev" && mount -n -t tmpfs -o mode=755 guarddev "$dev" || die "cannot mount a tmpfs"
while IFS= read -r -d '' e; do
    name=${e##*/}
    [ "$name" != log ] || continue
    if [ -L "$e" ]; then
        cp -P "$e" "$dev/$name"
    elif [ -d "$e" ]; then
        mkdir "$dev/$name" && mount -n --rbind "$e" "$dev/$name"
    else
        touch "$dev/$name" && mount -n --bind "$e" "$dev/$name"
    fi || die "cannot bind $e"
done < <(find /dev -mindepth 1 -maxdepth 1 -print0)
mount -n --move "$dev" /dev || die "cannot move the new /dev into place"

# The receiver of the end-to-end tests: each datagram one line of $records.
# shellcheck source=tests/mta/isolate.sh
. "$(dirname "$0")/mta/isolate.sh"
records=$tmp/records
iso_syslog "$records" || die "the receiver does not listen on /dev/log"
receiver=$!

"$@"
status=$?

# Datagrams are queued in order: once the guard's own last record is read, every earlier
# one is too.
end="devlog_guard end $$ $RANDOM"
perl -MIO::Socket::UNIX -e '
    my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM(), Peer => "/dev/log") or die "/dev/log: $!\n";
    $s->send($ARGV[0]) or die "send: $!\n";
' "$end" || die "cannot send to the receiver"
for _ in $(seq 200); do
    grep -qxF -- "$end" "$records" && break
    sleep 0.05
done
kill "$receiver" 2>/dev/null
wait "$receiver" 2>/dev/null
grep -qxF -- "$end" "$records" || die "the receiver did not read its last record"

n=$(($(wc -l <"$records") - 1))
if [ "$n" = 0 ]; then
    echo "devlog_guard: no record reached /dev/log"
    exit "$status"
fi
if [ -n "$allow" ]; then
    echo "devlog_guard: records that reached /dev/log, as expected: $n"
    exit "$status"
fi
echo "devlog_guard: records that reached /dev/log: $n; the first ones:" >&2
grep -vxF -- "$end" "$records" | head -5 >&2
[ "$status" = 0 ] || exit "$status"
exit 1
