#!/usr/bin/env bash
# NFS test: many hosts or containers storing into one bounce directory on NFS lose no
# bounce. A throwaway virtual machine (a Debian cloud kernel, a busybox initramfs) runs the
# kernel's NFS server on loopback and mounts its export twice with nosharecache; deliveries
# through tolva-receipt-pipe go through both mounts at once, each from a pid namespace of
# its own, so that they share names, for a bounded time, and the server is stopped and
# started again in the middle. init.sh in the guest does that; see README.md.
#
# usage: run.sh [--seconds N] [--control]
#   --seconds N  how long deliveries are started (default 30; the server stops at a third)
#   --control    the temporary file opened with truncation instead of exclusively (a
#                preloaded library): it must lose bounces, which shows the test can fail
#
# Prints `nfs: clients C, deliveries D, acknowledged A, lost L, torn T` last; the status is
# 0 when nothing was lost or torn (and the run went through), 1 otherwise, 2 when it cannot
# run. Needs qemu-system-x86, busybox-static, cmake, g++ with the static C library, and
# apt-get to fetch the kernel package. Environment: TOLVA_NFS_CACHE (where the kernel and
# the builds are kept, default build-nfs/ in the repository), TOLVA_NFS_ACCEL (kvm or tcg:
# skip the probe), TOLVA_NFS_KEEP=1 (keep the console log).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=30
control=0
usage() {
    echo "usage: $0 [--seconds N] [--control]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --seconds)
        [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
        seconds=$2
        shift 2
        ;;
    --control)
        control=1
        shift
        ;;
    *) usage ;;
    esac
done
name=real
[ $control = 0 ] || name=control

vm_name=nfs vm_tag=NFS vm_poll=0.1
# shellcheck source=tests/vm/common.sh
. "$root/tests/vm/common.sh"
vm_need qemu-system-x86_64 busybox cmake cc apt-get apt-cache dpkg flock

cache=${TOLVA_NFS_CACHE:-$root/build-nfs}
mkdir -p "$cache"

# ---- kernel, program and helpers (shared by parallel runs: one prepares at a time) --------
exec 9>"$cache/lock"
flock 9
vm_kernel sunrpc grace lockd nfs_acl auth_rpcgss nfsd netfs fscache nfs dns_resolver nfsv4
# The program dynamically linked, for the preloaded libraries (the same build for both).
build=$cache/program
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF \
    -DTOLVA_STATIC=OFF && cmake --build "$build" -j4 --target tolva-receipt-pipe; } \
    >"$build.log" 2>&1; then
    cat "$build.log" >&2
    die "build failed"
fi
prog=$build/tolva-receipt-pipe
cflags=(-O2 -Wall -Wextra -Werror)
cc "${cflags[@]}" -shared -fPIC -o "$cache/relink.so" "$here/relink.c"
cc "${cflags[@]}" -shared -fPIC -o "$cache/truncate.so" "$root/tests/shared/truncate.c"
cc "${cflags[@]}" -static -o "$cache/nfsmount" "$here/nfsmount.c"
exec 9>&-

# ---- the machine --------------------------------------------------------------------------
vm_work "${TOLVA_NFS_KEEP:-}"

vm_initramfs "$here/init.sh"
cp "$prog" "$fs/bin/tolva-receipt-pipe"
cp "$cache/nfsmount" "$fs/bin/nfsmount"
cp "$root/tests/shared/rounds.sh" "$root/tests/shared/check.awk" "$fs/bin/"
vm_libraries "$prog"
cp "$cache/relink.so" "$cache/truncate.so" "$fs/lib/"
if [ $control = 1 ]; then
    echo "wrap='LD_PRELOAD=/lib/relink.so:/lib/truncate.so'" >"$fs/etc/nfs.conf"
else
    echo "wrap='LD_PRELOAD=/lib/relink.so'" >"$fs/etc/nfs.conf"
fi
vm_pack

# boot ACCEL LOG WORDS: start the machine in the background (two processors, so that the
# deliveries overlap).
boot() {
    vm_start "$1" "$2" 1024 2 "$3"
}

vm_accel "${TOLVA_NFS_ACCEL:-}" boot kvm "$work/probe.log" "tolva.probe=1 tolva.seconds=0"
stop_at=$((seconds / 3))
echo "nfs: $name program, deliveries for $seconds s, the server stopped at $stop_at s, accel=$accel, kernel $kver"
log=$work/console
boot "$accel" "$log" "tolva.seconds=$seconds tolva.stop=$stop_at"
ok=0
if ! wait_for DONE "$log" $((seconds + 240)); then
    echo "nfs: the guest did not finish; the end of its console:" >&2
    tail -n 30 "$log" | tr -d '\r' >&2
    cat "$work/qemu.log" >&2
    ok=2
fi
stop_vm
tr -d '\r' <"$log" | sed -n 's/^NFS LINE //p; s/^NFS FAIL /nfs: guest failed: /p'
result=$(tr -d '\r' <"$log" | sed -n 's/^NFS RESULT //p')
[ -n "$result" ] || { echo "nfs: no result" >&2; exit 2; }
# runs N, acknowledged A, failed F, lost L, torn T, duplicated U, wrongly W, temporary X,
# same-file S
read -r runs acknowledged _ lost torn duplicated wrongly _ same < <(
    printf '%s\n' "$result" | tr -cs '0-9\n' ' ')
[ "$lost$torn$duplicated$wrongly" = 0000 ] || ok=1
if [ $control = 0 ] && [ "$same" = 0 ]; then
    echo "nfs: the same-file rule was never exercised" >&2
    ok=1
fi
echo "nfs: clients 2, deliveries $runs, acknowledged $acknowledged, lost $lost, torn $torn"
exit $ok
