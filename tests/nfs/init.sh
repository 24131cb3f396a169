#!/bin/busybox sh
# /init of the NFS test guest. It runs the kernel's NFS server on loopback, exporting a
# tmpfs directory (NFSv4.2 only, so that neither rpcbind nor mountd is needed: the export
# is written straight into the server's caches), mounts it twice with nosharecache (two
# client mounts with superblocks and caches of their own), and delivers through both at
# once with rounds.sh, every run through tolva-receipt-pipe in a pid namespace of its own.
# In the middle the server is stopped and started again. Then it checks the store with
# check.awk and reports through /dev/kmsg (the serial console):
#   NFS LINE text     a line for the host to print
#   NFS RESULT text   the counts
#   NFS DONE .        the end
#   NFS FAIL text     the guest could not do its part
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /srv /a /b
mount -t tmpfs tmp /tmp
exec >/tmp/init.log 2>&1

say() {
    echo "NFS $*" >/dev/kmsg
}
fail() {
    say FAIL "$@" "$(tail -n 5 /tmp/init.log | tr '\n' ' ')"
    poweroff -f
}

seconds=30 stop_at=10 down=3 runs=4 wrap=
for w in $(cat /proc/cmdline); do
    case $w in
    tolva.seconds=*) seconds=${w#*=} ;;
    tolva.stop=*) stop_at=${w#*=} ;;
    tolva.runs=*) runs=${w#*=} ;;
    tolva.probe=1)
        say PROBE .
        poweroff -f
        ;;
    esac
done
# shellcheck disable=SC1091
. /etc/nfs.conf

ip link set lo up || fail "no loopback"
for m in sunrpc grace lockd nfs_acl auth_rpcgss nfsd netfs fscache nfs dns_resolver nfsv4; do
    insmod "/lib/modules/$m.ko" || fail "insmod $m"
done

# ---- the server ---------------------------------------------------------------------------
mount -t nfsd nfsd /proc/fs/nfsd || fail "mount nfsd"
mount -t tmpfs srv /srv || fail "mount srv"
mkdir /srv/lists
echo "-2 -3 +4 +4.1 +4.2" >/proc/fs/nfsd/versions || fail "versions"
# The shortest lease and grace period, so that the restart holds deliveries up for seconds.
echo 10 >/proc/fs/nfsd/nfsv4leasetime || fail "leasetime"
echo 10 >/proc/fs/nfsd/nfsv4gracetime || fail "gracetime"
# exports: what mountd would answer to the server's upcalls, written ahead and valid until
# 2038: clients on 127.0.0.1 are the domain "tolva"; /srv is its export, read-write, root
# not squashed, no subtree check, fsid 0 (the NFSv4 root). Export flags: NFSEXP_FSID 0x2000
# | NFSEXP_NOSUBTREECHECK 0x400.
exports() {
    echo "nfsd 127.0.0.1 2147483647 tolva" >/proc/net/rpc/auth.unix.ip/channel &&
        echo "tolva /srv 2147483647 9216 65534 65534 0" >/proc/net/rpc/nfsd.export/channel &&
        echo "tolva 1 \\x00000000 2147483647 /srv" >/proc/net/rpc/nfsd.fh/channel
}
exports || fail "exports"
echo 8 >/proc/fs/nfsd/threads || fail "start nfsd"

# ---- the clients --------------------------------------------------------------------------
opts=vers=4.2,hard,timeo=20,nosharecache,addr=127.0.0.1
/bin/nfsmount 127.0.0.1:/ /a nfs4 "$opts" || fail "mount a"
/bin/nfsmount 127.0.0.1:/ /b nfs4 "$opts" || fail "mount b"
mkdir -p /a/lists || fail "mkdir"
[ -d /b/lists ] || fail "/b does not see /a"
[ "$(stat -c %d /a)" != "$(stat -c %d /b)" ] || fail "the two mounts share a superblock"
# A new server starts in its grace period, in which no file can be created: wait it out.
t0=$(date +%s)
: >/a/lists/probe || fail "cannot create a file"
rm -f /a/lists/probe
say LINE "nfs: the server's first grace period ended after $(($(date +%s) - t0)) s"

# ---- the deliveries, and the restart in the middle ---------------------------------------
(
    sleep "$stop_at"
    say LINE "nfs: server stopped $stop_at s in"
    echo 0 >/proc/fs/nfsd/threads
    sleep "$down"
    exports
    echo 8 >/proc/fs/nfsd/threads && say LINE "nfs: server started again after $down s"
) &
restart=$!
start=$(date +%s)
# shellcheck disable=SC2086 # $wrap: the preload's environment words
TMPDIR=/tmp sh /bin/rounds.sh -p -t "$seconds" -k "$runs" -w "env $wrap" -o /tmp/record \
    /bin/tolva-receipt-pipe /a/lists /b/lists || fail "rounds"
wait $restart
say LINE "nfs: deliveries for $(($(date +%s) - start)) s"

injected=$(grep -c '^injected ' /tmp/relink.log 2>/dev/null)
natural=$(grep -c '^natural ' /tmp/relink.log 2>/dev/null)
counts=$(awk -f /bin/check.awk /tmp/record)
rounds=$(grep -c '^S .* c1x1 ' /tmp/record)
say LINE "nfs: rounds $rounds of $runs runs through each mount: $counts"
pids=$(awk '$1 == "F" { split($3, p, "."); print p[2] }' /tmp/record | sort -u | tr '\n' ' ')
say LINE "nfs: process ids in the stored names: $pids"
say LINE "nfs: same-file rule: ${injected:-0} links whose answer was lost (injected), ${natural:-0} that found the name by themselves"
grep '^M' /tmp/record | sort -u -k4 | head -n 5 | while read -r line; do say LINE "nfs: failed run: $line"; done
say RESULT "$counts, same-file ${injected:-0}"
umount /a
umount /b
say DONE .
poweroff -f
