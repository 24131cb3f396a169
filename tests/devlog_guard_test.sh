#!/bin/sh
# Known answers of devlog_guard.sh: a command that logs nothing passes, one record fails the
# guard, and a command's own failure is its status. Each logging command runs in a guard of
# its own, so its records reach only that guard's receiver. Skipped (77) where no mount
# namespace can be made.
#
# usage: devlog_guard_test.sh GUARD
set -u
guard=$1
if ! unshare --mount --propagation private sh -c 'mount -n -t tmpfs none /mnt' >/dev/null 2>&1; then
    echo "skipped: no private mount namespace here (root, unshare -m)"
    exit 77
fi
failed=0
# case NAME STATUS TEXT CMD...: the guard around CMD ends with STATUS and prints TEXT.
case_is() {
    name=$1 want=$2 text=$3
    shift 3
    out=$(bash "$guard" "$@" 2>&1)
    got=$?
    if [ "$got" = "$want" ] && printf '%s\n' "$out" | grep -qF -- "$text"; then
        echo "ok: $name"
    else
        echo "FAIL: $name: status $got, want $want; output:"
        printf '%s\n' "$out"
        failed=$((failed + 1))
    fi
}
send='use IO::Socket::UNIX;
    for my $i (1 .. $ARGV[0]) {
        IO::Socket::UNIX->new(Type => SOCK_DGRAM(), Peer => "/dev/log")->send("<22>x[1]: r$i") or die;
    }'

case_is "nothing logged" 0 "no record reached /dev/log" true
case_is "one record" 1 "records that reached /dev/log: 1;" perl -e "$send" 1
case_is "many records, each counted" 1 "records that reached /dev/log: 300;" perl -e "$send" 300
case_is "the command's failure" 3 "no record reached /dev/log" sh -c 'exit 3'
case_is "the machine's devices kept" 0 "no record reached /dev/log" \
    sh -c 'test -c /dev/null && test -d /dev/pts && echo x >/dev/null && test -S /dev/log'
[ "$failed" = 0 ]
