#!/usr/bin/env bash
# Power-cut test: a bounce acknowledged with status 0 is on disk, whatever moment the power
# goes. A throwaway virtual machine (a Debian cloud kernel, a busybox initramfs with
# tolva-receipt, a virtio ext4 disk image mounted with default options) delivers addressed
# bounces and bounce reports one process each; the host kills the machine at a random moment
# 0.05 to 3 s into that loop, boots the same disk again and checks it: every acknowledged
# bounce present under a final name and byte-exact, no final name with a partial or empty
# file, e2fsck clean after the journal replay. The disk is kept from one cut to the next.
#
# usage: run.sh [--cuts N] [--control[=file|dir]]
#   --cuts N   power cuts (default 25)
#   --control  the same with a build whose fsync and fdatasync do nothing (a preloaded
#              library): it must lose bounces, which shows that the test can fail;
#              =file drops only the bounce file's sync, =dir only the directory's
#
# The last line is `cuts=N acknowledged=A lost=L torn=T`; the status is 0 when L and T are
# 0 (and every boot and file-system check went well), 1 otherwise, 2 when it cannot run.
# Needs qemu-system-x86, busybox-static, e2fsprogs, cmake and g++, and apt-get to fetch the
# kernel package. Environment:
#   TOLVA_POWERCUT_CACHE  where the kernel and the builds are kept (default build-powercut/
#                         in the repository)
#   TOLVA_POWERCUT_ACCEL  kvm or tcg: skip the probe for a working KVM guest
#   TOLVA_POWERCUT_SEED   seed for the cut moments
#   TOLVA_POWERCUT_WINDOW LO-HI: cut LO to HI ms into the loop (default 50-3000); a window
#                         past the journal's 5 s commit interval lets the control show
#                         renamed files that come back empty as well as lost ones
#   TOLVA_POWERCUT_KEEP=1 keep the temporary directory (console logs, disk image)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cuts=25
control=0
nosync=
while [ $# -gt 0 ]; do
    case $1 in
    --cuts)
        if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
            echo "usage: $0 [--cuts N] [--control[=file|dir]]" >&2
            exit 2
        fi
        cuts=$2
        shift 2
        ;;
    --control | --control=file | --control=dir)
        control=1
        nosync=${1#--control}
        nosync=${nosync#=}
        shift
        ;;
    *)
        echo "usage: $0 [--cuts N] [--control[=file|dir]]" >&2
        exit 2
        ;;
    esac
done
if [ $control = 0 ]; then
    name=real
elif [ -z "$nosync" ]; then
    name=control
else
    name="control ($nosync sync only dropped)"
fi

vm_name=powercut vm_tag=PC vm_poll=0.02
# shellcheck source=tests/vm/common.sh
. "$root/tests/vm/common.sh"
vm_need qemu-system-x86_64 busybox mkfs.ext4 e2fsck cmake apt-get apt-cache dpkg flock

cache=${TOLVA_POWERCUT_CACHE:-$root/build-powercut}
mkdir -p "$cache"

# ---- kernel and program (shared by parallel runs: one prepares at a time) ----------------
exec 9>"$cache/lock"
flock 9
vm_kernel virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk

if [ $control = 1 ]; then
    build=$cache/control
    flags=(-DTOLVA_STATIC=OFF)
else
    build=$cache/real
    flags=(-DTOLVA_STATIC=ON)
fi
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF "${flags[@]}" &&
    cmake --build "$build" -j4 --target tolva-receipt; } >"$build.log" 2>&1; then
    cat "$build.log" >&2
    die "build failed"
fi
prog=$build/tolva-receipt
if [ $control = 1 ]; then
    cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$build/nosync.so" "$here/nosync.c"
elif ldd "$prog" >/dev/null 2>&1; then
    die "$prog is not static"
fi
exec 9>&-

# ---- the machine --------------------------------------------------------------------------
vm_work "${TOLVA_POWERCUT_KEEP:-}"
[ -z "${TOLVA_POWERCUT_SEED:-}" ] || RANDOM=$TOLVA_POWERCUT_SEED
window=${TOLVA_POWERCUT_WINDOW:-50-3000}
if ! [[ $window =~ ^([0-9]+)-([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ]; then
    die "TOLVA_POWERCUT_WINDOW: want LO-HI in ms, got $window"
fi
cut_lo=${BASH_REMATCH[1]} cut_hi=${BASH_REMATCH[2]}

# The initramfs: busybox, the program (with its loader, libraries and the preload library
# for the control), the modules and /init.
vm_initramfs "$here/init.sh" mnt
cp "$prog" "$fs/bin/tolva-receipt"
if [ $control = 1 ]; then
    vm_libraries "$prog"
    cp "$build/nosync.so" "$fs/lib/nosync.so"
    echo "preload='LD_PRELOAD=/lib/nosync.so${nosync:+ TOLVA_NOSYNC=$nosync}'" >"$fs/etc/powercut.conf"
else
    echo 'preload=' >"$fs/etc/powercut.conf"
fi
vm_pack

# The disk: the list directory on ext4 as mkfs makes it (1 GiB: large enough for the default
# 4 KiB blocks; sparse, and the inode tables are written now rather than by the guest's
# lazy-init thread during the cuts); mounted with default options.
mkdir -p "$work/disk/list/bounce" "$work/disk/list/digest/bounce"
echo example.org >"$work/disk/list/outhost"
echo news >"$work/disk/list/outlocal"
echo news >"$work/disk/list/inlocal"
truncate -s 1G "$work/disk.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -d "$work/disk" "$work/disk.img"

# Disk cache mode. Killing qemu is the power cut: what the guest kernel held in its memory
# (page cache, a journal transaction not yet committed) dies with it, while what qemu had
# already written to the image file stays, in every mode, since the host lives on. What
# matters is that qemu itself buffers nothing and that the guest sees a disk with a volatile
# write cache, so that its kernel sends the flushes and FUA writes it would send to real
# hardware, and that those flushes are carried out. cache=none does that: the image is
# opened with O_DIRECT, each write the guest sends goes straight to the host's storage, and
# a flush becomes fdatasync of the image. (writeback behaves the same here but goes through
# the host's page cache; writethrough and directsync hide the write cache from the guest,
# so its flush path would go untested; unsafe ignores flushes.) Where the host's file system
# cannot open the image with O_DIRECT, writeback is the equivalent.
if dd if=/dev/zero of="$work/direct" bs=4096 count=1 oflag=direct 2>/dev/null; then
    cachemode=none
else
    cachemode=writeback
fi
rm -f "$work/direct"

# boot ACCEL MODE INDEX LOG: start the machine in the background, with the disk but for
# the probe.
boot() {
    local disk=()
    [ "$2" = probe ] || disk=(-drive "file=$work/disk.img,format=raw,if=virtio,cache=$cachemode")
    vm_start "$1" "$4" 256 1 "tolva.mode=$2 tolva.boot=$3" "${disk[@]}"
}
boot_failed() {
    echo "powercut: boot $1 failed; the end of its console:" >&2
    tail -n 20 "$2" | tr -d '\r' >&2
    cat "$work/qemu.log" >&2
}

vm_accel "${TOLVA_POWERCUT_ACCEL:-}" boot kvm probe 0 "$work/probe.log"
echo "powercut: $name program, $cuts cuts $cut_lo-$cut_hi ms into the loop, accel=$accel, cache=$cachemode, kernel $kver"

fsck_bad=0
# fsck_copy: replay the journal on a copy of the image, as a mount would, then check it.
fsck_copy() {
    cp --sparse=always "$work/disk.img" "$work/fsck.img"
    e2fsck -p -E journal_only "$work/fsck.img" >"$work/fsck.log" 2>&1 || true
    if ! e2fsck -fn "$work/fsck.img" >>"$work/fsck.log" 2>&1; then
        fsck_bad=$((fsck_bad + 1))
        echo "powercut: e2fsck after cut $1 found errors:" >&2
        cat "$work/fsck.log" >&2
    fi
    rm -f "$work/fsck.img"
}
logs=()
# report FROM: the checked cuts from FROM on, as check.awk sees them; sets totals.
report() {
    totals=$(awk -v from="$1" -f "$here/check.awk" "${logs[@]}")
    printf '%s\n' "$totals" | sed '$d'
    totals=$(printf '%s\n' "$totals" | tail -n 1)
}
totals="checked=0 acknowledged=0 lost=0 torn=0 broken=0"
total() {
    printf '%s\n' "$totals" | tr ' ' '\n' | sed -n "s/^$1=//p"
}
finish() {
    local ok=$1
    [ "$(total lost)" = 0 ] && [ "$(total torn)" = 0 ] && [ "$(total broken)" = 0 ] || ok=1
    [ $fsck_bad = 0 ] || ok=1
    echo "cuts=$(total checked) acknowledged=$(total acknowledged) lost=$(total lost) torn=$(total torn)"
    exit "$ok"
}

for ((i = 1; i <= cuts + 1; i++)); do
    log=$work/console.$i
    logs+=("$log")
    if [ $i -le "$cuts" ]; then mode=run; else mode=check; fi
    boot "$accel" $mode $i "$log"
    if [ $mode = check ]; then
        wait_for DONE "$log" 120 || { boot_failed $i "$log"; stop_vm; report $((i - 1)); finish 1; }
        # The disk is unmounted: let the guest power off, or stop it.
        for ((t = 0; t < 100; t++)); do
            kill -0 "$qpid" 2>/dev/null || break
            sleep 0.1
        done
        stop_vm
        [ $i = 1 ] || report $((i - 1))
        break
    fi
    wait_for LOOP "$log" 120 || { boot_failed $i "$log"; stop_vm; report $((i - 1)); finish 1; }
    # The cut: SIGKILL at a random moment 0.05 to 3 s (by default) into the delivery loop.
    # The listing that checks the previous cut is complete; it is read after this cut.
    ms=$((cut_lo + (RANDOM * 32768 + RANDOM) % (cut_hi - cut_lo + 1)))
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    stop_vm
    [ $i = 1 ] || report $((i - 1))
    echo "cut $i: power cut ${ms} ms into the loop"
    fsck_copy $i
done
if ! e2fsck -fn "$work/disk.img" >"$work/fsck.log" 2>&1; then
    fsck_bad=$((fsck_bad + 1))
    echo "powercut: e2fsck after the last clean unmount found errors:" >&2
    cat "$work/fsck.log" >&2
fi
finish 0
