#!/usr/bin/env bash
# Power-cut test: a bounce acknowledged with status 0 is on disk, whatever moment the power
# goes. A throwaway virtual machine (a Debian cloud kernel, a busybox initramfs with the
# program, a virtio disk image with the file system under test, mounted with its default
# options) delivers addressed bounces and bounce reports one process each; the host kills the
# machine at a random moment 0.05 to 3 s into that loop, boots the same disk again and checks
# it: every acknowledged bounce present under a final name and byte-exact, no final name with
# a partial or empty file, the file system's checker clean. The disk is kept from one cut to
# the next.
#
# usage: run.sh [--cuts N] [--fs FS] [--program PROGRAM] [--control[=file|dir]]
#   --cuts N   power cuts (default 25)
#   --fs FS    ext4 (default), ext4-writeback (ext4 mounted with data=writeback), xfs or
#              btrfs
#   --program  tolva-receipt (default: the program reads the message from a file) or
#              tolva-receipt-pipe (every delivery through the front end, the message on a
#              pipe)
#   --control  the same with a build whose fsync and fdatasync do nothing (a preloaded
#              library): it must lose bounces, which shows that the test can fail;
#              =file drops only the bounce file's sync, =dir only the directory's
#
# The last line is `cuts=N acknowledged=A lost=L torn=T returned=R`, R counting temporary
# files that came back holding a complete acknowledged bounce (see README.md); the status is
# 0 when L and T are 0 (and every boot and file-system check went well), 1 otherwise, 2 when
# it cannot run. Needs qemu-system-x86, busybox-static, the file system's tools (e2fsprogs,
# xfsprogs, btrfs-progs), cmake and g++, and apt-get to fetch the kernel package.
# Environment:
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
usage() {
    echo "usage: $0 [--cuts N] [--fs ext4|ext4-writeback|xfs|btrfs]" \
        "[--program tolva-receipt|tolva-receipt-pipe] [--control[=file|dir]]" >&2
    exit 2
}
cuts=25
fsname=ext4
program=tolva-receipt
control=0
nosync=
while [ $# -gt 0 ]; do
    case $1 in
    --cuts)
        if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then usage; fi
        cuts=$2
        shift 2
        ;;
    --fs)
        case ${2:-} in ext4 | ext4-writeback | xfs | btrfs) ;; *) usage ;; esac
        fsname=$2
        shift 2
        ;;
    --program)
        case ${2:-} in tolva-receipt | tolva-receipt-pipe) ;; *) usage ;; esac
        program=$2
        shift 2
        ;;
    --control | --control=file | --control=dir)
        control=1
        nosync=${1#--control}
        nosync=${nosync#=}
        shift
        ;;
    *) usage ;;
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
# The file system: its type, mount options, the modules it needs (in load order), and its
# tools. ext4 is built into the kernel.
case $fsname in
ext4) fstype=ext4 fsopts='' fsmods=() fstools=(mkfs.ext4 e2fsck) ;;
ext4-writeback) fstype=ext4 fsopts=data=writeback fsmods=() fstools=(mkfs.ext4 e2fsck) ;;
xfs) fstype=xfs fsopts='' fsmods=(libcrc32c xfs) fstools=(mkfs.xfs xfs_repair) ;;
btrfs)
    fstype=btrfs fsopts='' fsmods=(libcrc32c xor raid6_pq zstd_compress btrfs)
    fstools=(mkfs.btrfs btrfs)
    ;;
esac
vm_need qemu-system-x86_64 busybox "${fstools[@]}" cmake apt-get apt-cache dpkg flock

cache=${TOLVA_POWERCUT_CACHE:-$root/build-powercut}
mkdir -p "$cache"

# ---- kernel and program (shared by parallel runs: one prepares at a time) ----------------
exec 9>"$cache/lock"
flock 9
# The cache gets the modules of every file system at once, so that runs on different file
# systems side by side download the kernel once; the initramfs holds those of this one.
allfsmods=(libcrc32c xor raid6_pq zstd_compress xfs btrfs)
vm_kernel virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk \
    "${allfsmods[@]}"

if [ $control = 1 ]; then
    build=$cache/control
    flags=(-DTOLVA_STATIC=OFF)
else
    build=$cache/real
    flags=(-DTOLVA_STATIC=ON)
fi
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF "${flags[@]}" &&
    cmake --build "$build" -j4 --target tolva-receipt tolva-receipt-pipe; } >"$build.log" 2>&1; then
    cat "$build.log" >&2
    die "build failed"
fi
prog=$build/$program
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
for m in "${allfsmods[@]}"; do
    [[ " ${fsmods[*]} " == *" $m "* ]] || rm -f "$fs/lib/modules/$m.ko"
done
cp "$prog" "$fs/bin/$program"
{
    if [ $control = 1 ]; then
        vm_libraries "$prog"
        cp "$build/nosync.so" "$fs/lib/nosync.so"
        echo "preload='LD_PRELOAD=/lib/nosync.so${nosync:+ TOLVA_NOSYNC=$nosync}'"
    else
        echo 'preload='
    fi
    echo "program=$program fstype=$fstype fsopts=$fsopts fsmods='${fsmods[*]}'"
} >"$fs/etc/powercut.conf"
vm_pack

# The disk: the file system as mkfs makes it, 1 GiB (large enough for ext4's default 4 KiB
# blocks and for xfs's smallest size; sparse). ext4's inode tables are written now rather
# than by the guest's lazy-init thread during the cuts. The guest makes the list directory
# at its first boot.
truncate -s 1G "$work/disk.img"
case $fstype in
ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/disk.img" ;;
xfs) mkfs.xfs -q -f "$work/disk.img" ;;
btrfs) mkfs.btrfs -q -f "$work/disk.img" >/dev/null ;;
esac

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
echo "powercut: $name program, $program on $fsname${fsopts:+ ($fsopts)}, $cuts cuts $cut_lo-$cut_hi ms into the loop, accel=$accel, cache=$cachemode, kernel $kver"

fsck_bad=0
# fs_check IMAGE WHEN: the file system's own checker, read-only; counts and shows errors.
fs_check() {
    local tool
    case $fstype in
    ext4) tool=(e2fsck -fn) ;;
    xfs) tool=(xfs_repair -n) ;;
    btrfs) tool=(btrfs check --readonly) ;;
    esac
    if ! "${tool[@]}" "$1" >>"$work/fsck.log" 2>&1; then
        fsck_bad=$((fsck_bad + 1))
        echo "powercut: ${tool[0]} $2 found errors:" >&2
        cat "$work/fsck.log" >&2
    fi
}
# fsck_copy CUT: check a copy of the image as the next mount finds it. ext4's journal is
# replayed on the copy first, as a mount would; btrfs needs no replay (its log tree is
# checked as it is); xfs's log can only be replayed by a mount, and a check of a dirty log
# reports inconsistencies that the replay resolves, so xfs is checked after the last clean
# unmount only.
fsck_copy() {
    : >"$work/fsck.log"
    [ "$fstype" != xfs ] || return 0
    cp --sparse=always "$work/disk.img" "$work/fsck.img"
    [ "$fstype" != ext4 ] || e2fsck -p -E journal_only "$work/fsck.img" >"$work/fsck.log" 2>&1 || true
    fs_check "$work/fsck.img" "after cut $1"
    rm -f "$work/fsck.img"
}
logs=()
# report FROM: the checked cuts from FROM on, as check.awk sees them; sets totals.
report() {
    totals=$(awk -v from="$1" -f "$here/check.awk" "${logs[@]}")
    printf '%s\n' "$totals" | sed '$d'
    totals=$(printf '%s\n' "$totals" | tail -n 1)
}
totals="checked=0 acknowledged=0 lost=0 torn=0 returned=0 broken=0"
total() {
    printf '%s\n' "$totals" | tr ' ' '\n' | sed -n "s/^$1=//p"
}
finish() {
    local ok=$1
    [ "$(total lost)" = 0 ] && [ "$(total torn)" = 0 ] && [ "$(total broken)" = 0 ] || ok=1
    [ $fsck_bad = 0 ] || ok=1
    echo "cuts=$(total checked) acknowledged=$(total acknowledged) lost=$(total lost) torn=$(total torn) returned=$(total returned)"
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
: >"$work/fsck.log"
fs_check "$work/disk.img" "after the last clean unmount"
finish 0
