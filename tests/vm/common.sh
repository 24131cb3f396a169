# The throwaway virtual machine of the power-cut and NFS tests, sourced by their run.sh: the
# Debian cloud kernel that linux-image-cloud-amd64 depends on (fetched with apt-get download,
# kept in the cache) with the modules a test names, an initramfs of static busybox and the
# test's init.sh, qemu started in the background and killed, and the probe for a KVM guest
# that boots. Before it calls these, the test sets
#   vm_name  the word its messages start with (powercut, nfs)
#   vm_tag   the word the guest's console records start with (PC, NFS)
#   vm_poll  how often wait_for looks at the console, in seconds
#   cache    where the kernel is kept
# The functions set kver and kdir (vm_kernel), busybox (vm_need), work and qpid (vm_work),
# fs (vm_initramfs) and accel (vm_accel).
# shellcheck shell=bash disable=SC2154 # vm_name, vm_tag, vm_poll and cache: set by the test

die() {
    echo "$vm_name: $*" >&2
    exit 2
}

# vm_need TOOL...: each tool on PATH, and busybox static.
vm_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || die "$tool is missing"
    done
    busybox=$(command -v busybox)
    if ldd "$busybox" >/dev/null 2>&1; then
        die "$busybox is not static (install busybox-static)"
    fi
}

# vm_kernel MODULE...: the kernel in $cache/kernel-VERSION, with the modules uncompressed in
# its modules/. A cache that lacks one of them gets it added; the modules it holds already
# stay, for tests that share the cache with other needs. Parallel runs share the cache: call
# it under the test's lock.
vm_kernel() {
    kver=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
        sed -n 's/^ *Depends: linux-image-\([0-9].*-cloud-amd64\)$/\1/p' | head -n 1)
    [ -n "$kver" ] || die "no Debian cloud kernel known to apt (run apt-get update)"
    kdir=$cache/kernel-$kver
    local dl m ko missing=0
    for m in "$@"; do
        [ -f "$kdir/modules/$m.ko" ] || missing=1
    done
    [ ! -f "$kdir/vmlinuz" ] || [ $missing = 1 ] || return 0
    dl=$(mktemp -d "$cache/download.XXXXXX")
    (cd "$dl" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$kver" >/dev/null) ||
        die "cannot download linux-image-$kver"
    dpkg -x "$dl"/linux-image-*.deb "$dl/x"
    mkdir -p "$dl/k/modules"
    cp "$dl/x/boot/vmlinuz-$kver" "$dl/k/vmlinuz"
    [ ! -d "$kdir/modules" ] || cp "$kdir"/modules/*.ko "$dl/k/modules/" 2>/dev/null || true
    for m in "$@"; do
        [ ! -f "$dl/k/modules/$m.ko" ] || continue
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
}

stop_vm() {
    if [ -n "$qpid" ]; then
        kill -9 "$qpid" 2>/dev/null || true
        wait "$qpid" 2>/dev/null || true
        qpid=
    fi
}

# vm_work KEEP: a temporary directory for this run, removed at the end with the machine
# stopped (kept, and said so, when KEEP is 1).
vm_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-$vm_name-XXXXXX")
    vm_keep=$1
    qpid=
    trap vm_cleanup EXIT
    trap 'exit 130' INT TERM
}
# shellcheck disable=SC2317 # run by the trap
vm_cleanup() {
    stop_vm
    if [ "$vm_keep" = 1 ]; then
        echo "$vm_name: kept $work" >&2
    else
        rm -rf "$work"
    fi
}

# vm_initramfs INIT [DIR...]: the initramfs tree in $fs: busybox, INIT as /init, the modules
# in /lib/modules, and the directories named besides the usual ones.
vm_initramfs() {
    local init=$1
    shift
    fs=$work/initramfs
    mkdir -p "$fs/bin" "$fs/lib/modules" "$fs/etc" "$fs/proc" "$fs/sys" "$fs/dev" "$fs/tmp"
    local d
    for d in "$@"; do
        mkdir -p "$fs/$d"
    done
    cp "$busybox" "$fs/bin/busybox"
    cp "$init" "$fs/init"
    chmod 755 "$fs/init"
    cp "$kdir"/modules/*.ko "$fs/lib/modules/"
}

# vm_libraries PROGRAM: the loader and libraries of a dynamically linked program into $fs.
vm_libraries() {
    local lib
    for lib in $(ldd "$1" | grep -o '/[^ ]*'); do
        mkdir -p "$fs$(dirname "$lib")"
        cp -L "$lib" "$fs$lib"
    done
}

# vm_pack: $fs as the initramfs $work/initrd.
vm_pack() {
    (cd "$fs" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$work/initrd"
}

# vm_start ACCEL LOG MEMORY CPUS WORDS [QEMU ARGUMENT...]: start the machine in the
# background, WORDS on the kernel's command line, its console into LOG. Its processor offers
# RDRAND, from which the kernel seeds its random generator at once: otherwise the guest's
# first read of /dev/urandom waits a second or more for entropy.
vm_start() {
    local accel=$1 log=$2 memory=$3 cpus=$4 words=$5 cpu=max
    shift 5
    [ "$accel" = tcg ] || cpu=host
    qemu-system-x86_64 -accel "$accel" -cpu $cpu -m "$memory" -smp "$cpus" -nodefaults \
        -no-user-config -display none -monitor none -no-reboot -rtc base=utc \
        -kernel "$kdir/vmlinuz" -initrd "$work/initrd" \
        -append "console=ttyS0 loglevel=5 printk.time=0 printk.devkmsg=on panic=-1 $words" \
        "$@" -serial "file:$log" </dev/null >"$work/qemu.log" 2>&1 &
    qpid=$!
}

# wait_for WORD LOG SECONDS: wait until the guest logs the record WORD; 1 if it failed,
# stopped or took too long.
wait_for() {
    local end=$((SECONDS + $3))
    while [ $SECONDS -lt $end ]; do
        grep -q "^$vm_tag $1 " "$2" 2>/dev/null && return 0
        grep -q "^$vm_tag FAIL" "$2" 2>/dev/null && return 1
        kill -0 "$qpid" 2>/dev/null || {
            grep -q "^$vm_tag $1 " "$2" 2>/dev/null
            return
        }
        sleep "$vm_poll"
    done
    return 1
}

# vm_accel ACCEL COMMAND...: accel, kvm or tcg. ACCEL when it is set; else kvm when the
# guest that COMMAND boots with kvm (its console in $work/probe.log) logs PROBE within 10 s:
# a KVM guest may hang at boot (nested virtualisation).
vm_accel() {
    accel=$1
    shift
    [ -z "$accel" ] || return 0
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        "$@"
        if wait_for PROBE "$work/probe.log" 10; then accel=kvm; fi
        stop_vm
    fi
}
