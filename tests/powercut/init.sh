#!/bin/busybox sh
# /init of the power-cut guest. It mounts the list's ext4 disk (replaying the journal of the
# previous cut), lists every bounce file with its size and checksum, and then, in run mode,
# delivers bounces one process each until the host pulls the plug.
#
# Everything the host reads goes through /dev/kmsg: the kernel writes each record whole and
# synchronously to the serial console, so a line the host sees was out before the next step
# began, and an expectation is always on the host's side before the program can store it.
# Record lines (each ends in " ." so that a line cut off by the power loss is recognisable):
#   PC F dir name size md5 .        a file found in dir at boot
#   PC L count .                    end of that listing
#   PC LOOP .                       the delivery loop starts
#   PC X dir .                      dir is about to be emptied (its bounces go on purpose)
#   PC E id dir size md5 .          run id, if acknowledged, stores this file in dir
#   PC S run status .               the run ended so (0: acknowledged; "cap": dropped)
#   PC M run text                   what a run that did not end with 0 printed
#   PC DONE .                       check mode: the disk is unmounted cleanly
#   PC FAIL text                    the guest could not do its part
# shellcheck disable=SC3028 # busybox's ash has $RANDOM
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /mnt
mount -t tmpfs tmp /tmp
exec >/tmp/init.log 2>&1

pc() {
    echo "PC $*" >/dev/kmsg
}
fail() {
    pc FAIL "$@"
    poweroff -f
}

mode=run
boot=0
preload=
program=tolva-receipt
fstype=ext4
fsopts=
fsmods=
for w in $(cat /proc/cmdline); do
    case $w in
    tolva.mode=*) mode=${w#*=} ;;
    tolva.boot=*) boot=${w#*=} ;;
    esac
done
# shellcheck disable=SC1091
. /etc/powercut.conf

if [ "$mode" = probe ]; then
    pc PROBE .
    poweroff -f
fi

for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk $fsmods; do
    insmod "/lib/modules/$m.ko" || fail "insmod $m"
done
i=0
while [ ! -b /dev/vda ]; do
    i=$((i + 1))
    [ $i -lt 200 ] || fail "no /dev/vda"
    sleep 0.05
done
# The file system's default options (ext4: data=ordered, the usual commit interval,
# barriers on), and those the test names.
mount -t "$fstype" ${fsopts:+-o "$fsopts"} /dev/vda /mnt || fail "mount: $(tail -n 3 /tmp/init.log)"
list=/mnt/list
if [ ! -d $list ]; then
    # The first boot: the list directory, forced to disk before the first cut.
    mkdir -p $list/bounce $list/digest/bounce
    echo example.org >$list/outhost
    echo news >$list/outlocal
    echo news >$list/inlocal
    sync
fi

n=0
for d in bounce digest/bounce; do
    cd "$list/$d" || fail "no $d"
    set -- *
    if [ -e "$1" ]; then
        stat -c '%n %s' -- "$@" >/tmp/sizes
        md5sum -- "$@" >/tmp/sums
        awk -v d="$d" 'NR == FNR { size[$1] = $2; next } { print d, $2, size[$2], $1 }' \
            /tmp/sizes /tmp/sums >/tmp/listing
        while read -r line; do
            pc F "$line" .
            n=$((n + 1))
        done </tmp/listing
    fi
done
cd /
pc L "$n" .

if [ "$mode" = check ]; then
    umount /mnt || fail "umount"
    pc DONE .
    poweroff -f
fi

# pad N: N random bytes as base64 lines (never a blank line, so a paragraph goes on).
pad() {
    head -c "$1" /dev/urandom | base64
}
# expect ID DIR FILE: announce what the run will store in DIR if it is acknowledged.
expect() {
    set -- "$1" "$2" "$(wc -c <"$3")" "$(md5sum <"$3")"
    pc E "$1" "$2" "$3" "${4%% *}" .
}
# entries DIR: how many names DIR holds (temporary files count against the cap as well).
entries() {
    set -- "$list/$1"/*
    if [ -e "$1" ]; then echo $#; else echo 0; fi
}

# The cap is 50 entries; a run stores at most 4 files. Emptying a directory once a run
# could take it past 44 keeps the store filling up as in use, and no run is ever dropped.
cap_margin=44
run=0
pc LOOP .
while [ $run -lt 5000 ]; do
    run=$((run + 1))
    id=$boot.$run
    r=$RANDOM
    if [ $((r % 2)) = 0 ]; then
        dir=bounce prefix=news-return
    else
        dir=digest/bounce prefix=news-digest-return
    fi
    if [ $(($(entries "$dir") + 4)) -gt $cap_margin ]; then
        pc X "$dir" .
        rm -f "$list/$dir"/*
    fi

    if [ $((r / 2 % 2)) = 0 ]; then
        # An addressed bounce: the whole message is stored for the one address.
        user=u${boot}x$run
        action=$run-$user=example.net
        sender=MAILER-DAEMON@mx.example.net
        n=$((1 + RANDOM % 24000))
        {
            printf 'Return-Path: <%s>\nFrom: %s\nTo: %s-%s@example.org\n' \
                "$sender" "$sender" "$prefix" "$action"
            printf 'Subject: bounce %s\n\nbounce %s padding %s\n' "$id" "$id" "$n"
            pad "$n"
            printf 'end of bounce %s\n' "$id"
        } >/tmp/msg
        { printf '%s@example.net\000%s\000Return-Path: <%s>\n' "$user" "$run" "$sender"; cat /tmp/msg; } >/tmp/exp0
        expect "$id.0" "$dir" /tmp/exp0
    else
        # A report with 2 to 4 failures: each is stored as its own file, holding the
        # header, the intro and that failure's paragraph.
        action=$run-
        sender=
        printf 'Return-Path: <>\nFrom: MAILER-DAEMON@relay.example.com\nTo: %s-%s@example.org\nSubject: failure notice %s\n\n' \
            "$prefix" "$action" "$id" >/tmp/hdr
        printf 'Hi. This is the mail delivery program at relay.example.com.\nReport %s: I was not able to deliver to the following addresses.\n\n' \
            "$id" >/tmp/intro
        cp /tmp/hdr /tmp/msg
        cat /tmp/intro >>/tmp/msg
        k=0
        nfail=$((2 + RANDOM % 3))
        while [ $k -lt $nfail ]; do
            k=$((k + 1))
            n=$((1 + RANDOM % 12000))
            {
                printf '<f%sx%sx%s@example.com>:\nfailure %s.%s padding %s\n' \
                    "$boot" "$run" "$k" "$id" "$k" "$n"
                pad "$n"
                echo
            } >/tmp/fail
            cat /tmp/fail >>/tmp/msg
            {
                printf 'f%sx%sx%s@example.com\000%s\000Return-Path: <>\n' "$boot" "$run" "$k" "$run"
                cat /tmp/hdr /tmp/intro /tmp/fail
            } >"/tmp/exp$k"
            expect "$id.$k" "$dir" "/tmp/exp$k"
        done
        printf -- '--- Below this line is a copy of the message.\n\nSubject: report %s\n' "$id" >>/tmp/msg
    fi

    # $preload: none, or the control's environment words; the front end's message must come
    # on a pipe.
    # shellcheck disable=SC2086,SC2002
    if [ "$program" = tolva-receipt ]; then
        # As a transfer agent runs the program itself: the envelope in the environment,
        # the message as a file.
        env -i SENDER="$sender" LOCAL="$prefix-$action" DEFAULT="$action" $preload \
            /bin/tolva-receipt "$list" </tmp/msg 2>/tmp/err
    else
        # As a transfer agent runs the front end: the envelope as arguments, the message on
        # a pipe.
        cat /tmp/msg | env -i $preload /bin/tolva-receipt-pipe "$list" news "$sender" \
            "$prefix-$action@example.org" 2>/tmp/err
    fi
    st=$?
    grep -q 'max bounces exceeded' /tmp/err && st=cap
    pc S "$id" "$st" .
    [ "$st" = 0 ] || pc M "$id" "$(head -c 300 /tmp/err | tr '\n' ' ')"
    rm -f /tmp/exp*
done
fail "loop ended without a power cut"
