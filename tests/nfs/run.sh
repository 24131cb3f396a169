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

die() {
    echo "nfs: $*" >&2
    exit 2
}
for tool in qemu-system-x86_64 busybox cmake cc apt-get apt-cache dpkg flock; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done
busybox=$(command -v busybox)
if ldd "$busybox" >/dev/null 2>&1; then
    die "$busybox is not static (install busybox-static)"
fi

cache=${TOLVA_NFS_CACHE:-$root/build-nfs}
mkdir -p "$cache"
modules=(sunrpc grace lockd nfs_acl auth_rpcgss nfsd netfs fscache nfs dns_resolver nfsv4)

# ---- kernel, program and helpers (shared by parallel runs: one prepares at a time) --------
exec 9>"$cache/lock"
flock 9
kver=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\([0-9].*-cloud-amd64\)$/\1/p' | head -n 1)
[ -n "$kver" ] || die "no Debian cloud kernel known to apt (run apt-get update)"
kdir=$cache/kernel-$kver
if [ ! -f "$kdir/vmlinuz" ]; then
    dl=$(mktemp -d "$cache/download.XXXXXX")
    (cd "$dl" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$kver" >/dev/null) ||
        die "cannot download linux-image-$kver"
    dpkg -x "$dl"/linux-image-*.deb "$dl/x"
    mkdir -p "$dl/k/modules"
    cp "$dl/x/boot/vmlinuz-$kver" "$dl/k/vmlinuz"
    for m in "${modules[@]}"; do
        ko=$(find "$dl/x/lib/modules" -name "$m.ko*" | head -n 1)
        case $ko in
        *.ko) cp "$ko" "$dl/k/modules/$m.ko" ;;
        *.ko.xz) xz -dc "$ko" >"$dl/k/modules/$m.ko" ;;
        *.ko.zst) zstd -qdc "$ko" >"$dl/k/modules/$m.ko" ;;
        *) die "module $m not in linux-image-$kver" ;;
        esac
    done
    rm -rf "$kdir"
    mv "$dl/k" "$kdir"
    rm -rf "$dl"
fi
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
work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-nfs-XXXXXX")
qpid=
stop_vm() {
    if [ -n "$qpid" ]; then
        kill -9 "$qpid" 2>/dev/null || true
        wait "$qpid" 2>/dev/null || true
        qpid=
    fi
}
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    stop_vm
    if [ "${TOLVA_NFS_KEEP:-}" = 1 ]; then
        echo "nfs: kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fs=$work/initramfs
mkdir -p "$fs/bin" "$fs/lib/modules" "$fs/etc" "$fs/proc" "$fs/sys" "$fs/dev" "$fs/tmp"
cp "$busybox" "$fs/bin/busybox"
cp "$here/init.sh" "$fs/init"
chmod 755 "$fs/init"
cp "$kdir"/modules/*.ko "$fs/lib/modules/"
cp "$prog" "$fs/bin/tolva-receipt-pipe"
cp "$cache/nfsmount" "$fs/bin/nfsmount"
cp "$root/tests/shared/rounds.sh" "$root/tests/shared/check.awk" "$fs/bin/"
for lib in $(ldd "$prog" | grep -o '/[^ ]*'); do
    mkdir -p "$fs$(dirname "$lib")"
    cp -L "$lib" "$fs$lib"
done
cp "$cache/relink.so" "$cache/truncate.so" "$fs/lib/"
if [ $control = 1 ]; then
    echo "wrap='LD_PRELOAD=/lib/relink.so:/lib/truncate.so'" >"$fs/etc/nfs.conf"
else
    echo "wrap='LD_PRELOAD=/lib/relink.so'" >"$fs/etc/nfs.conf"
fi
(cd "$fs" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$work/initrd"

# boot ACCEL LOG [WORDS]: start the machine in the background (RDRAND for the random
# generator, two processors so that the deliveries overlap).
boot() {
    local cpu=max
    [ "$1" = tcg ] || cpu=host
    qemu-system-x86_64 -accel "$1" -cpu $cpu -m 1024 -smp 2 -nodefaults -no-user-config \
        -display none -monitor none -no-reboot -rtc base=utc \
        -kernel "$kdir/vmlinuz" -initrd "$work/initrd" \
        -append "console=ttyS0 loglevel=5 printk.time=0 printk.devkmsg=on panic=-1 $3" \
        -serial "file:$2" </dev/null >"$work/qemu.log" 2>&1 &
    qpid=$!
}
# wait_for WORD LOG SECONDS
wait_for() {
    local end=$((SECONDS + $3))
    while [ $SECONDS -lt $end ]; do
        grep -q "^NFS $1 " "$2" 2>/dev/null && return 0
        grep -q '^NFS FAIL' "$2" 2>/dev/null && return 1
        kill -0 "$qpid" 2>/dev/null || { grep -q "^NFS $1 " "$2" 2>/dev/null; return; }
        sleep 0.1
    done
    return 1
}

accel=${TOLVA_NFS_ACCEL:-}
if [ -z "$accel" ]; then
    # A KVM guest may hang at boot (nested virtualisation): use it only when one boots.
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        boot kvm "$work/probe.log" "tolva.probe=1 tolva.seconds=0"
        if wait_for PROBE "$work/probe.log" 10; then accel=kvm; fi
        stop_vm
    fi
fi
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
