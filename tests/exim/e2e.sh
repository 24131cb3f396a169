#!/bin/bash
# End to end under Exim 4: a private instance taken from Debian's exim4-daemon-light,
# exim4-base and exim4-config packages accepts on 127.0.0.1:25 messages for the test list's
# return addresses and delivers them through the router and the pipe transport of
# example/mta/exim4.conf, as shipped, to tolva-receipt-pipe (the cases of
# tests/mta/cases.sh). Exim's own: each delivery done through the list's transport, with the
# program's decisive line alone in the main log; a permanent failure bounced to its sender
# with that line; the same failure for a bounce, which Exim freezes; the markers in lower
# case only; a receipt submitted locally and the address test, as the README checks a
# set-up; a front end killed while it spools, while it stores and past its time limit,
# deferred and delivered by the next queue run; a bounce directory too full for a bounce,
# tried 61 times, then given room. Then the same pieces as files in Debian's split configuration (built by
# update-exim4.conf from exim4-config): routing, its RCPT ACL, and a local receipt.
# Checked: the stored bounce files, Exim's verdicts, main log and queue, and the program's
# lines in syslog.
#
# usage: e2e.sh PREFIX
#   PREFIX holds bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-pipe (an install
#   prefix, or /usr after installing the Debian package).
#
# Runs as root; the agent runs in its own namespaces (tests/mta/isolate.sh) and leaves
# nothing behind. Prints SKIPPED and ends with 0 only when the packages cannot be obtained
# or the namespaces cannot be made. TOLVA_E2E_KEEP=1 keeps the work directory.

set -u
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../mta/isolate.sh"
. "$here/../mta/cases.sh"
. "$here/../mta/dsn_cases.sh"

e2e_start "$(readlink -f "$0")" "${1:-}" exim4-daemon-light exim4-base exim4-config

# ---- inside the namespaces ------------------------------------------------------------------
fragment=$here/../../example/mta/exim4.conf
conf=/etc/exim4/tolva-e2e.conf
dconf=/etc/exim4/tolva-e2e.debian.conf
mainlog=/var/log/tolva-e2e/mainlog
sender_box=/var/lib/tolva/sender

# Exim's user (compiled in by name); a spool and logs of the test's own, whatever the
# machine's Exim has, for the test's configuration and for Debian's.
iso_user Debian-exim /nonexistent
rm -rf /var/spool/exim4 /var/log/exim4 /var/spool/tolva-e2e /var/log/tolva-e2e
mkdir -p /var/spool/exim4 /var/log/exim4 /var/spool/tolva-e2e /var/log/tolva-e2e &&
    chown Debian-exim: /var/spool/exim4 /var/log/exim4 /var/spool/tolva-e2e /var/log/tolva-e2e ||
    die "spool and log directories"
# Whatever the machine has in /etc/exim4 is replaced by the package's files.
rm -rf /etc/exim4 && cp -a "$ISO_WORK/root/etc/exim4" /etc/exim4 &&
    cp "$ISO_WORK/root/etc/email-addresses" /etc/ || die "/etc/exim4"
echo mx.example.test >/etc/mailname

# The configuration: a main section and ACL of the test, then the shipped router and
# transport, each followed by the test's own delivery of Exim's bounces to the sender's
# domain.
shipped() { # shipped router|transport
    case $1 in
        router) sed '/^# ---- transport:/,$d' "$fragment" ;;
        transport) sed -n '/^# ---- transport:/,$p' "$fragment" ;;
    esac
}
# The same router and transport for the sender slow@client.example.com only, with a time
# limit of 3 seconds (for a front end killed past its time).
slow_copy() { # slow_copy router|transport
    case $1 in
        router)
            shipped router | sed -e 's/^tolva_list:/tolva_list_slow:/' \
                -e 's/transport = tolva_list_pipe$/transport = tolva_list_pipe_slow/'
            echo '  senders = slow@client.example.com'
            ;;
        transport)
            shipped transport | sed 's/^tolva_list_pipe:/tolva_list_pipe_slow:/'
            echo '  timeout = 3s'
            ;;
    esac
}
{
    cat <<EOF
primary_hostname = mx.example.test
domainlist local_domains = $domain : client.example.com
local_interfaces = 127.0.0.1
daemon_smtp_ports = 25
spool_directory = /var/spool/tolva-e2e
log_file_path = /var/log/tolva-e2e/%slog
host_lookup =
rfc1413_hosts =
tls_advertise_hosts =
keep_environment =
acl_smtp_rcpt = acl_rcpt

begin acl
acl_rcpt:
  accept domains = +local_domains
         verify = recipient
  deny   message = no such address here

begin routers
EOF
    slow_copy router
    shipped router
    cat <<EOF

sender_box:
  driver = accept
  domains = client.example.com
  transport = sender_box

begin transports
EOF
    slow_copy transport
    shipped transport
    cat <<EOF

sender_box:
  driver = appendfile
  file = $sender_box
  user = tolva

begin retry
*  *  F,1d,1d
EOF
} >"$conf"
# Deliveries that the daemon starts run as Exim's user with -C: only a configuration named
# in the trusted list keeps the privilege to switch to the pipe's user.
printf '%s\n' "$conf" "$dconf" >/etc/exim4/trusted_configs
chmod 644 "$conf" /etc/exim4/trusted_configs

exim() { /usr/sbin/exim4 -C "$conf" "$@"; }
exim -bV >/dev/null || die "exim -bV: $(exim -bV 2>&1 | tail -3)"
exim -bdf &
exim_pid=$!
smtp_listening || die "Exim does not listen on 127.0.0.1:25: $(tail -5 /var/log/tolva-e2e/paniclog 2>/dev/null)"

# The agent's log: the main log. A message's lines carry its id; its recipient appears in
# the lines of a delivery (=>), a deferral (==), a failure (**) and the transport's output,
# alone or in angle brackets.
agent_log() { cat "$mainlog"; }
exim_ids() { grep -iF -e " $1 " -e " <$1>" -- "$mainlog" | cut -d' ' -f3 | sort -u; }
exim_lines() { # exim_lines ID...: the main log lines of the messages ID...
    local id
    for id in "$@"; do printf ' %s \n' "$id"; done | grep -F -f - "$mainlog"
}
mta_log() {
    local ids
    ids=$(exim_ids "$1")
    [ -z "$ids" ] || exim_lines $ids
}
mta_verdict() {
    mta_log "$1" | grep -iF -e " $1 " -e " <$1>" | grep -oE '^[-0-9: ]+ [^ ]+ (=>|==|\*\*) ' | tail -1 |
        sed -e 's/.*=> $/sent/' -e 's/.*== $/deferred/' -e 's/.*\*\* $/bounced/'
}
mta_queued() { exim -bp | grep -qiF -- "$1"; }
mta_flush() { exim -qf; }
MTA_TRACE='Received'
MTA_FAIL_SENDER=sender@client.example.com

e2e_cases
# SENDER keeps the quotes of a quoted local part.
e2e_quoted_senders

# ---- each case: through the list's transport, the program's lines alone in the main log
eventually() { # eventually COMMAND...: COMMAND succeeds within the deadline
    local end=$((SECONDS + deadline_s))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
done_not_queued() { exim_lines "$1" | grep -q " $1 Completed" && ! exim -bp | grep -qF -- "$1"; }
delivered() { # delivered ID: Exim delivered message ID through the list's transport and is done
    exim_lines "$1" | grep -qE "^[-0-9: ]+ $1 => .* T=tolva_list_pipe" && done_not_queued "$1"
}
# outputs ID...: the lines the list's transport wrote for the messages, in order (Exim drops
# trailing blanks).
outputs() { exim_lines "$@" | sed -n 's/^.* tolva_list_pipe transport output: //p'; }
outputs_are() { # outputs_are ID LINE...
    local id=$1
    shift
    [ "$(outputs "$id")" = "$(printf '%s\n' "$@" | sed 's/ *$//')" ]
}
mapfile -t said_to < <(printf '%s\n' "${!e2e_said[@]}" | sort)
for r in "${said_to[@]}"; do
    id=$(exim_ids "$r")
    mapfile -t said < <(printf '%s' "${e2e_said[$r]}")
    check "$r: the main log quotes the program's lines alone" outputs_are "$id" "${said[@]}"
    if [ "$r" = "$r_badnum" ]; then
        check "$r: done, not queued" done_not_queued "$id"
    else
        check "$r: delivered through the list's transport" delivered "$id"
    fi
done
check "$r_defer: never failed" not logged_for "$r_defer" " ** "
one_received() {
    local added
    added=$(bounce_added "$ldir/bounce" joe@example.net 123 "" "$work_tmp/addressed.eml") &&
        [ "$(grep -c '^[^[:space:]]' <<<"$added")" = 1 ] && [ "${added%%:*}" = Received ]
}
check "the addressed bounce: exactly one header added, Received:" one_received
check "$r_badnum: the bounce to the sender quotes the program's line" \
    eventually grep -qF -- "tolva-receipt: $badnum_fatal" "$sender_box"

# ---- 100 for a bounce: no sender to return it to, so Exim freezes it instead of retrying
old=$(exim_ids "$r_badnum")
smtp_send "" "$r_badnum" <"$work_tmp/badnum.eml" || bad "SMTP malformed bounce, null sender"
e2e_expect_syslog err "$badnum_fatal"
new_logged() { # new_logged TEXT: a line of the new message for r_badnum holds TEXT
    local id
    id=$(exim_ids "$r_badnum" | grep -vxF -- "$old") && exim_lines "$id" | grep -qF -- " $id $1"
}
check "null sender: Exim fails it" eventually new_logged "** $r_badnum "
check "null sender: frozen" eventually new_logged "Frozen (delivery error message)"

# ---- the markers are lower case only: no router takes the address
refused() { ! smtp_send "" "$1" <"$work_tmp/badnum.eml" 2>/dev/null && [ "${smtp_last:0:4}" = "550 " ]; }
check "upper-case marker refused at RCPT" refused "list-Return-5-dora=example.com@$domain"

# ---- the administrator's checks: address test mode and a receipt submitted locally
routes() { "$@" | grep -qF "router = tolva_list, transport = tolva_list_pipe"; }
check "address test: the list's router and transport" routes exim -bt "$r_receipt"
printf 'Subject: local receipt\n\nok\n' | exim -f "list-return-43-@$domain" "$r_receipt"
e2e_expect_syslog info "info: list@$domain: receipt 43: "
local_id() { # the id of the local receipt, once Exim took it
    local id
    id=$(grep -E "^[-0-9: ]+ [^ ]+ <= list-return-43-@$domain " "$mainlog" | cut -d' ' -f3) &&
        [ -n "$id" ] && echo "$id"
}
id=$(eventually local_id && local_id)
check "local receipt: delivered through the list's transport" eventually delivered "${id:-none}"
check "local receipt: the main log quotes the program's line alone" \
    outputs_are "${id:-none}" "tolva-receipt: info: list@$domain: receipt 43: "

# ---- Debian's configuration with the router and the transport as conf.d files
cat >/etc/exim4/update-exim4.conf.conf <<EOF
dc_eximconfig_configtype='local'
dc_other_hostnames='$domain'
dc_local_interfaces='127.0.0.1'
dc_readhost=''
dc_relay_domains=''
dc_minimaldns='false'
dc_relay_nets=''
dc_smarthost=''
CFILEMODE='644'
dc_use_split_config='true'
dc_hide_mailname=''
dc_mailname_in_oh='true'
dc_localdelivery='mail_spool'
EOF
shipped router >/etc/exim4/conf.d/router/350_tolva-receipt
shipped transport >/etc/exim4/conf.d/transport/30_tolva-receipt
update-exim4.conf -o "$dconf" >/dev/null || bad "update-exim4.conf"
dexim() { /usr/sbin/exim4 -C "$dconf" "$@"; }
for r in "$r_receipt" "LIST-digest-return-5-Dora=Example.COM@$domain"; do
    check "Debian configuration: $r routed to the list" routes dexim -bt "$r"
done
# Its RCPT ACL: a box with an apostrophe and a dollar sign passes, a backquote does not.
drcpt() { # drcpt RCPT: the reply to RCPT in a session from 127.0.0.1
    printf 'EHLO client.example.com\r\nMAIL FROM:<>\r\nRCPT TO:<%s>\r\nQUIT\r\n' "$1" |
        dexim -bh 127.0.0.1 2>/dev/null | tr -d '\r' | grep -E '^[0-9]{3} ' | sed -n 4p
}
r=$(drcpt "list-return-9-o'hara\$x=example.com@$domain")
check "Debian configuration: RCPT of a box with ' and \$ accepted ($r)" test "${r:0:4}" = "250 "
r=$(drcpt "list-return-9-o\`x=example.com@$domain")
check "Debian configuration: RCPT of a box with a backquote refused ($r)" \
    test "$r" = "550 restricted characters in address"
printf 'Subject: local receipt\n\nok\n' | dexim -odf -f "list-return-44-@$domain" "$r_receipt"
e2e_expect_syslog info "info: list@$domain: receipt 44: "
dlogged() {
    grep -qF " tolva_list_pipe transport output: tolva-receipt: info: list@$domain: receipt 44:" \
        /var/log/exim4/mainlog &&
        grep -qE " => list-return-receipt .*R=tolva_list T=tolva_list_pipe" /var/log/exim4/mainlog
}
check "Debian configuration: a receipt delivered, the program's line logged" dlogged

# ---- a killed or timed-out front end: deferred, and delivered by the next queue run
# Killed while it spools and while it stores (e2e_killed); and a copy of the shipped router
# and transport that takes only the sender slow@client.example.com and gives up after 3
# seconds meets a front end held at the bounce file's fsync for longer.
r_slow=list-return-143-k3=example.net@$domain
kill_case() { # kill_case N WHERE INJECTION SENDER, then what Exim logged: not failed, not frozen
    e2e_killed "$@"
    local r=list-return-$((140 + $1))-k$1=example.net@$domain
    check "killed $2: not failed" not logged_for "$r" " ** "
    check "killed $2: not frozen" not logged_for "$r" "Frozen"
}
kill_case 1 "while spooling" "read:signal=SIGKILL:when=2" ""
kill_case 2 "while storing" "fsync:signal=SIGKILL:when=1" ""
kill_case 3 "past its time limit" "fsync:delay_enter=10s:when=1" slow@client.example.com
command -v strace >/dev/null &&
    check "killed past its time limit: the time limit logged" logged_for "$r_slow" "timed out"
# Exim's delivery process ignores SIGTERM, SIGINT and SIGHUP, and the front end starts with
# them ignored, as the README says (so kill -TERM does nothing there).
ignored_at_start() {
    local mask
    mask=$(awk '{ print $2 }' /var/lib/tolva/pipe-wrapper.sigign) && [ -n "$mask" ] &&
        (((0x$mask & 0x4003) == 0x4003))
}
command -v strace >/dev/null &&
    check "the front end starts with SIGTERM, SIGINT and SIGHUP ignored" ignored_at_start

# ---- a full bounce directory: every failed try removes its temporary file
# A tmpfs of 64 KiB over the bounce directory, too small for a bounce of some 100 KiB: the
# first delivery and 60 queue runs after it each end with "out of disk space" and leave
# nothing behind, and once there is room again the next run stores the bounce. Temporary
# files left by the failed tries would fill the directory up to its cap of 50 entries, after
# which the bounce would be dropped with status 0.
r_full=list-return-150-full=example.net@$domain
{
    printf '%s\n' 'From: MAILER-DAEMON@remote.example' "To: $r_full" \
        'Date: Tue, 1 Dec 2026 10:00:00 +0000' 'Message-ID: <e2e-full@remote.example>' \
        'Subject: failure notice e2e-full' '' 'full@example.net: no such user'
    head -c 100000 /dev/zero | tr '\0' y | fold -w 76
    echo
} >"$work_tmp/full.eml"
mount -n -t tmpfs -o "size=64k,mode=755,uid=$(id -u tolva),gid=$(id -g tolva)" full "$ldir/bounce" ||
    die "a small tmpfs over the bounce directory"
smtp_send "" "$r_full" <"$work_tmp/full.eml" || bad "SMTP bounce into a full directory"
check "full directory: deferred" wait_verdict deferred "$r_full"
for _ in $(seq 60); do mta_flush; done
tries() { mta_log "$r_full" | grep -c " == $r_full .* returned 75 "; }
check "full directory: 61 tries deferred ($(tries))" test "$(tries)" = 61
check "full directory: nothing left in it" none find "$ldir/bounce" -mindepth 1
mount -n -o remount,size=1m "$ldir/bounce" || bad "room in the bounce directory"
mta_flush
check "full directory, then room: sent" wait_verdict sent "$r_full"
check "full directory, then room: stored" \
    bounce_is "$ldir/bounce" full@example.net 150 "" "$work_tmp/full.eml"
check "full directory, then room: the only file" test "$(find "$ldir/bounce" -mindepth 1 | wc -l)" = 1
check "full directory: never the cap" none grep -F "max bounces exceeded" "$ISO_WORK/syslog"
umount -n "$ldir/bounce" || bad "the small tmpfs unmounted"
full_fatal="fatal: unable to write $ldir/bounce/D[0-9]+\.[0-9]+: out of disk space"
mapfile -t full_lines < <(syslog_lines | sed -n 's/^mail\.err //p' | grep -E "^$full_fatal\$")
check "full directory: each try's fatal line logged (${#full_lines[@]})" test "${#full_lines[@]}" = 61
for l in "${full_lines[@]}"; do
    e2e_expect_syslog info "info: full@example.net: bounce 150: "
    e2e_expect_syslog err "$l"
done
e2e_expect_syslog info "info: full@example.net: bounce 150: "

# ---- nothing else
# Every datagram: facility mail, a priority the front end uses, the tag once, a known kind.
malformed=$(grep -vE '^<(19|20|22)>([A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} )?tolva-receipt\[[0-9]+\]: (info|warning|fatal): ' \
    "$ISO_WORK/syslog" | head -3)
check "every syslog datagram is the program's, well formed ($malformed)" test -z "$malformed"
check "syslog text does not repeat the tag" none grep -F ']: tolva-receipt' "$ISO_WORK/syslog"
check "panic logs empty" not test -s /var/log/tolva-e2e/paniclog -o -s /var/log/exim4/paniclog

# Exim's own notification: submitted locally (the RCPT ACL would refuse it), the address
# has no router, so Exim fails it for good.
exim_submit() { exim -f "$1" "$2"; }
dsn_cases exim_submit "nosuch@$domain"

e2e_end kill "$exim_pid"
