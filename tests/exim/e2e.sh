#!/bin/bash
# End to end under Exim 4: a private Exim instance, taken from Debian's packages, delivers
# messages submitted over SMTP on 127.0.0.1:25 to a test list's return addresses through
# the router and the pipe transport of example/mta/exim4.conf (only the list directory is
# changed) and the installed front end. Cases: a receipt; an addressed bounce stored as it
# was sent plus only the Received: header Exim adds; a report with two failures; a digest
# bounce with the list name in upper case and a box in mixed case; a box with an apostrophe,
# a dollar sign and a backquote; a deferred delivery (bounce directory missing) that stays
# queued and is delivered by a queue run once the directory is back; a permanent failure
# that Exim bounces to the sender with the program's line, and one for a bounce, which Exim
# freezes; a receipt submitted locally and the address test, as the README checks a set-up.
# Checked: the stored bounce files, Exim's verdicts, its main log (the program's decisive
# line), its queue, and the syslog lines of the mail facility.
#
# usage: e2e.sh PREFIX
#   PREFIX holds bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-pipe
#   (cmake --install BUILD --prefix PREFIX, or /usr after installing the Debian package).
#
# Runs as root. Nothing of the machine is changed: Exim is unpacked from its packages into a
# temporary directory (never installed), and runs in its own mount, network and PID
# namespaces, where private copies of /usr, /etc and /dev are laid over the real ones:
# /usr/sbin/exim4 and the programs under test at their packaged paths, the test's users and
# Exim's trusted-configuration list in /etc, a private syslog socket at /dev/log. Everything
# started inside ends with the namespace. Prints SKIPPED (status 0) only when the packages
# cannot be had or namespaces are not permitted. TOLVA_E2E_KEEP=1 keeps the directory.

set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/$(basename "${BASH_SOURCE[0]}")
fragment=$here/../../example/mta/exim4.conf

die() {
    echo "exim e2e: fatal: $*" >&2
    exit 1
}

# ==== private instances of a Debian-packaged transfer agent ==================================
# Mechanics only, nothing about Exim or the list: fetching and unpacking packages, private
# users, and the namespace with its overlays, syslog socket and loopback.

# priv_fetch DIR PACKAGE...: downloads the packages' .deb files into DIR, with fresh package
# lists (once per run: a fresh machine has none, an old list names versions that are gone).
priv_fetch() {
    local dir=$1
    shift
    if [ -z "${priv_updated:-}" ]; then
        apt-get update -q >/dev/null 2>&1
        priv_updated=1
    fi
    (cd "$dir" && apt-get download -q "$@" >/dev/null 2>&1)
}

# priv_tools COMMAND:PACKAGE...: installs the packages whose commands are missing.
priv_tools() {
    local t need=()
    for t in "$@"; do
        command -v "${t%%:*}" >/dev/null 2>&1 || need+=("${t#*:}")
    done
    [ ${#need[@]} -eq 0 ] && return 0
    echo "installing ${need[*]}"
    apt-get update -q >/dev/null 2>&1
    priv_updated=1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
}

# priv_missing_libs DEB...: the library packages the .deb files depend on that are not
# installed, one a line.
priv_missing_libs() {
    local deb p
    for deb in "$@"; do
        dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/ //g'
    done | grep '^lib' | sort -u | while read -r p; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            echo "$p"
    done
}

# priv_unpack ROOT DEB...: unpacks the .deb files into ROOT, as dpkg would lay them out.
priv_unpack() {
    local root=$1 deb
    shift
    for deb in "$@"; do
        dpkg-deb -x "$deb" "$root" || return 1
    done
}

# priv_free_id FILE: a numeric id from 61000 up that FILE (passwd or group format) does not
# use.
priv_free_id() {
    local id=61000
    while cut -d: -f3 "$1" | grep -qx "$id"; do
        id=$((id + 1))
    done
    echo "$id"
}

# priv_user ETC NAME HOME: adds the user NAME, with a group of its own, to ETC/passwd and
# ETC/group (private copies of the real ones, made on first use); prints its uid.
priv_user() {
    local etc=$1 name=$2 home=$3 uid gid
    [ -e "$etc/passwd" ] || cp /etc/passwd "$etc/passwd"
    [ -e "$etc/group" ] || cp /etc/group "$etc/group"
    if ! grep -q "^$name:" "$etc/passwd"; then
        uid=$(priv_free_id "$etc/passwd")
        gid=$(priv_free_id "$etc/group")
        echo "$name:x:$gid:" >>"$etc/group"
        echo "$name:x:$uid:$gid::$home:/usr/sbin/nologin" >>"$etc/passwd"
    fi
    grep "^$name:" "$etc/passwd" | cut -d: -f3
}

# priv_namespaces_work: whether this process may make mount, network and PID namespaces.
priv_namespaces_work() {
    unshare -m -n -p -f --mount-proc true 2>/dev/null
}

# priv_run WORK COMMAND...: runs COMMAND in new mount, network and PID namespaces with
# PRIV_WORK=WORK in its environment. Every process it leaves ends with it.
priv_run() {
    local work=$1
    shift
    PRIV_WORK=$work unshare -m -n -p -f --mount-proc "$@"
}

# The rest runs inside priv_run.

# priv_overlay LOWER TARGET: lays the tree LOWER over the directory TARGET (read-only; what
# LOWER holds wins).
priv_overlay() {
    mount -t overlay overlay -o "lowerdir=$1:$2" "$2"
}

# priv_dev WORK: a writable copy of /dev (changes go to WORK/dev.upper) with no /dev/log.
priv_dev() {
    mkdir -p "$1/dev.upper" "$1/dev.work" &&
        mount -t overlay overlay -o "lowerdir=/dev,upperdir=$1/dev.upper,workdir=$1/dev.work" /dev &&
        rm -f /dev/log
}

# priv_syslog FILE: receives the datagrams sent to /dev/log, one a line in FILE (raw, with
# the priority), until the namespace ends.
priv_syslog() {
    python3 - "$1" <<'EOF' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536).rstrip(b"\0\n") + b"\n")
EOF
    local _
    for _ in $(seq 100); do
        [ -S /dev/log ] && return 0
        sleep 0.05
    done
    return 1
}

# priv_loopback: brings up lo, the only interface of the new network namespace.
priv_loopback() {
    ip link set lo up
}

# priv_wait_port PORT: waits until something listens on 127.0.0.1:PORT.
priv_wait_port() {
    local _
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# ==== the test ================================================================================

list=list
domain=lists.example.org
deadline_s=30

if [ -z "${PRIV_WORK:-}" ]; then
    # ---- outside: fetch, unpack, lay out the private trees, then run the cases inside ---------
    prefix=${1:-}
    if [ -z "$prefix" ] || [ ! -x "$prefix/bin/tolva-receipt" ] ||
        [ ! -x "$prefix/libexec/tolva-receipt/tolva-receipt-pipe" ]; then
        echo "usage: $0 PREFIX (with bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-pipe)" >&2
        exit 2
    fi
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -r "$fragment" ] || die "no $fragment"
    priv_tools python3:python3 ip:iproute2 unshare:util-linux || die "cannot install the tools"
    if ! priv_namespaces_work; then
        echo "SKIPPED: mount, network and PID namespaces are not permitted here"
        exit 0
    fi

    work=$(mktemp -d /var/tmp/tolva-exim-e2e.XXXXXX) || die "mktemp"
    chmod 755 "$work"
    cleanup() {
        if [ "${TOLVA_E2E_KEEP:-}" = 1 ]; then
            echo "exim e2e: kept $work"
        else
            rm -rf "$work"
        fi
    }
    trap cleanup EXIT
    trap 'exit 1' HUP INT TERM

    mkdir "$work/debs" "$work/root" "$work/etc"
    if ! priv_fetch "$work/debs" exim4-daemon-light exim4-base; then
        echo "SKIPPED: the Exim packages cannot be downloaded (apt-get download exim4-daemon-light exim4-base)"
        exit 0
    fi
    mapfile -t libs < <(priv_missing_libs "$work"/debs/*.deb)
    if [ ${#libs[@]} -gt 0 ] && ! priv_fetch "$work/debs" "${libs[@]}"; then
        echo "SKIPPED: libraries Exim needs cannot be downloaded (${libs[*]})"
        exit 0
    fi
    priv_unpack "$work/root" "$work"/debs/*.deb || die "dpkg-deb -x"
    [ -x "$work/root/usr/sbin/exim4" ] || die "no usr/sbin/exim4 in the packages"

    # The programs under test at their packaged paths, as the shipped configuration names them.
    install -D -m 755 "$prefix/bin/tolva-receipt" "$work/root/usr/bin/tolva-receipt"
    install -D -m 755 "$prefix/libexec/tolva-receipt/tolva-receipt-pipe" \
        "$work/root/usr/libexec/tolva-receipt/tolva-receipt-pipe"

    # Users: Exim's own (compiled in by name) and the list's owner, in a private /etc.
    exim_uid=$(priv_user "$work/etc" Debian-exim /nonexistent)
    tolva_uid=$(priv_user "$work/etc" tolva /nonexistent)

    ldir=$work/lists/$list
    mkdir -p "$ldir/bounce" "$ldir/digest/bounce" "$work/mail" "$work/spool" "$work/log"
    echo "$domain" >"$ldir/outhost"
    echo "$list" >"$ldir/outlocal"
    echo "$list" >"$ldir/inlocal"
    chown -R "$tolva_uid" "$work/lists" "$work/mail"
    chown "$exim_uid" "$work/spool" "$work/log"

    # The configuration: a main section and ACL of the test, then the shipped router and
    # transport with the list directory moved, each followed by the test's own delivery of
    # Exim's bounces to the sender's domain.
    conf=$work/exim4.conf
    shipped() { # shipped router|transport
        sed "s|/var/lib/tolva/lists/$list|$ldir|g" "$fragment" | case $1 in
            router) sed '/^# ---- transport:/,$d' ;;
            transport) sed -n '/^# ---- transport:/,$p' ;;
        esac
    }
    {
        cat <<EOF
primary_hostname = mx.tolva.test
domainlist local_domains = $domain : client.example.com
local_interfaces = 127.0.0.1
daemon_smtp_ports = 25
spool_directory = $work/spool
log_file_path = $work/log/%slog
pid_file_path = $work/exim.pid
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
        shipped router
        cat <<EOF

sender_box:
  driver = accept
  domains = client.example.com
  transport = sender_box

begin transports
EOF
        shipped transport
        cat <<EOF

sender_box:
  driver = appendfile
  file = $work/mail/sender
  user = tolva

begin retry
*  *  F,1d,1d
EOF
    } >"$conf"
    chmod 644 "$conf"
    # Deliveries that the daemon starts run as Exim's user with -C: only a configuration
    # named in the trusted list keeps the privilege to switch to the pipe's user.
    mkdir -m 755 "$work/etc/exim4"
    echo "$conf" >"$work/etc/exim4/trusted_configs"
    chmod 644 "$work/etc/exim4/trusted_configs"

    priv_run "$work" bash "$self" "$prefix"
    exit $?
fi

# ---- inside the namespaces ------------------------------------------------------------------
work=$PRIV_WORK
conf=$work/exim4.conf
ldir=$work/lists/$list
mainlog=$work/log/mainlog
syslog=$work/syslog

priv_overlay "$work/root/usr" /usr || die "overlay on /usr"
priv_overlay "$work/etc" /etc || die "overlay on /etc"
priv_dev "$work" || die "private /dev"
priv_loopback || die "lo"
: >"$syslog"
priv_syslog "$syslog" || die "no syslog receiver on /dev/log"

exim() { /usr/sbin/exim4 -C "$conf" "$@"; }
exim -bV >/dev/null || die "exim -bV: $(exim -bV 2>&1 | tail -3)"
exim -bdf &
priv_wait_port 25 || die "Exim does not listen on 127.0.0.1:25: $(tail -5 "$work/log/paniclog" 2>/dev/null)"

passed=0 failed=0
ok() {
    passed=$((passed + 1))
    echo "ok: $*"
}
bad() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}

# smtp FROM RCPT FILE: sends FILE over SMTP; prints Exim's message id, or the refusal.
cat >"$work/smtp.py" <<'EOF'
import re, smtplib, sys
sender, rcpt, path = sys.argv[1:4]
with smtplib.SMTP("127.0.0.1", 25, local_hostname="client.example.com", timeout=20) as s:
    s.ehlo()
    code, text = s.mail(sender)
    if code == 250:
        code, text = s.rcpt(rcpt)
    if code != 250:
        print("refused %d %s" % (code, text.decode()))
        sys.exit(1)
    # Lines end in CRLF on the wire; smtplib stuffs the dots.
    code, text = s.data(open(path, "rb").read().replace(b"\n", b"\r\n"))
    m = re.search(rb"id=(\S+)", text)
    if code != 250 or not m:
        print("refused %d %s" % (code, text.decode()))
        sys.exit(1)
    print(m.group(1).decode())
EOF
smtp() { python3 "$work/smtp.py" "$@"; }
# send FROM RCPT FILE: smtp, and the message must be accepted.
send() {
    smtp "$@" && return 0
    bad "SMTP: $2 not accepted"
    echo none
}

# wait_log ID PATTERN: waits until a main log line of message ID matches the extended
# regular expression PATTERN.
wait_log() {
    local end=$((SECONDS + deadline_s))
    until grep -qE -- "^[-0-9: ]+ $1 $2" "$mainlog" 2>/dev/null; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
log_of() { grep -F -- " $1 " "$mainlog"; }
queued() { exim -bp | grep -qF -- "$1"; }
# logged_line ID LINE: LINE (the program's decisive line) is the output of the list's
# transport that Exim logged for message ID, each time it ran (Exim drops trailing blanks).
logged_line() {
    local want=$2
    want=${want%"${want##*[! ]}"}
    [ "$(log_of "$1" | sed -n 's/^.* tolva_list_pipe transport output: //p' | sort -u)" = "$want" ]
}
# syslogged PRIORITY TEXT: one datagram of facility mail, tag tolva-receipt, text TEXT.
syslogged() {
    local text
    while IFS= read -r text; do
        text=${text#<"$1">}
        text=$(sed -E 's/^[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} //' <<<"$text")
        [[ $text =~ ^tolva-receipt\[[0-9]+\]:\ (.*)$ ]] && [ "${BASH_REMATCH[1]}" = "$2" ] &&
            return 0
    done < <(grep -F "<$1>" "$syslog")
    return 1
}
# bounce_file DIR ADDRESS: the file in DIR stored for ADDRESS.
bounce_file() {
    local f
    for f in "$1"/*; do
        [ -f "$f" ] && [ "$(head -c $((${#2} + 1)) "$f" | tr '\0' '|')" = "$2|" ] && {
            echo "$f"
            return 0
        }
    done
    return 1
}
# stored DIR ADDRESS NUMBER SENDER: a bounce file for ADDRESS with its fields.
stored() {
    local f
    f=$(bounce_file "$1" "$2") || return 1
    [ "$(tr '\0' '\n' <"$f" | head -3)" = "$2
$3
Return-Path: <$4>" ]
}
not_failed() { ! log_of "$1" | grep -qE "^[-0-9: ]+ $1 \*\* "; }
done_not_queued() { wait_log "$1" Completed && ! queued "$1"; }
wait_file() { # wait_file FILE TEXT: FILE comes to hold TEXT
    local end=$((SECONDS + deadline_s))
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
delivered() { # delivered ID: Exim delivered it through the list's transport and is done
    wait_log "$1" Completed && log_of "$1" | grep -qE "^[-0-9: ]+ $1 => .* T=tolva_list_pipe" &&
        ! queued "$1"
}

msg=$work/msg
mkdir "$msg"

# ---- a receipt
printf 'From: %s\nSubject: delivery receipt\n\nYour message 42 arrived.\n' "$list@$domain" \
    >"$msg/receipt"
id=$(send "$list-return-42-@$domain" "$list-return-receipt@$domain" "$msg/receipt")
line="info: $list@$domain: receipt 42: "
check "receipt: delivered" delivered "$id"
check "receipt: main log quotes the program's line" logged_line "$id" "tolva-receipt: $line"
check "receipt: syslog" syslogged 22 "$line"

# ---- the administrator's checks: address test mode and a receipt submitted locally
routed() { exim -bt "$1" | grep -qF "router = tolva_list, transport = tolva_list_pipe"; }
check "address test: the list's router and transport" routed "$list-return-receipt@$domain"
printf 'Subject: local receipt\n\nok\n' | exim -f "$list-return-43-@$domain" "$list-return-receipt@$domain"
end=$((SECONDS + deadline_s))
until id=$(grep -E "^[-0-9: ]+ [^ ]+ <= $list-return-43-@$domain " "$mainlog" | cut -d' ' -f3) &&
    [ -n "$id" ] || [ $SECONDS -ge $end ]; do
    sleep 0.1
done
line="info: $list@$domain: receipt 43: "
check "local receipt: delivered" delivered "${id:-none}"
check "local receipt: main log quotes the program's line" logged_line "${id:-none}" "tolva-receipt: $line"
check "local receipt: syslog" syslogged 22 "$line"

# ---- an addressed bounce, stored byte for byte: dot-stuffed lines, a "From " line that no
# prefix or escape may touch, 8-bit text, trailing blanks, no Date: or Message-ID:.
printf '%s\n' "From: Mail Delivery System <MAILER-DAEMON@remote.example>" \
    "To: $list-return-123-joe=example.net@$domain" \
    "Subject: failure notice e2e-addressed" \
    "" \
    "Your message could not be delivered to joe@example.net." \
    ".a line that starts with a dot" \
    "." \
    ".." \
    "From the start of a line" \
    "trailing blanks   " \
    $'8-bit: \xc3\xa9t\xc3\xa9 \xff' \
    "" \
    "--- The returned message:" \
    "X-Tlauth: tok123" >"$msg/bounce"
id=$(send "" "$list-return-123-joe=example.net@$domain" "$msg/bounce")
line="info: joe@example.net: bounce 123: "
check "addressed bounce: delivered" delivered "$id"
check "addressed bounce: main log quotes the program's line" logged_line "$id" "tolva-receipt: $line"
check "addressed bounce: syslog" syslogged 22 "$line"
check "addressed bounce: stored fields" stored "$ldir/bounce" joe@example.net 123 ""
# The text: one Received: header (with its continuation lines) and then the message as sent.
f=$(bounce_file "$ldir/bounce" joe@example.net) || f=/dev/null
text=$work/bounce.text
tail -n +2 "$f" >"$text" # after the fields and the Return-Path: line
received=$(awk 'NR == 1 || /^[ \t]/ { print; next } { exit }' "$text")
check "addressed bounce: the text starts with one Received: header" \
    test "${received%%:*}" = Received
check "addressed bounce: the rest is the message byte for byte" \
    cmp -s "$msg/bounce" <(tail -c +$((${#received} + 2)) "$text")

# ---- a report with two failures
cat >"$msg/report" <<'EOF'
From: MAILER-DAEMON@relay.example.com
Subject: failure notice e2e-report

Hi. This is the mail delivery program at relay.example.com.
I'm afraid I wasn't able to deliver your message to the following addresses.

<ann@example.com>:
mailbox is full

<bob@example.com>:
no such user

--- Below this line is a copy of the message.

X-Tlauth: tok77
EOF
id=$(send "" "$list-return-77-@$domain" "$msg/report")
check "report: delivered" delivered "$id"
check "report: main log quotes the last line" logged_line "$id" \
    "tolva-receipt: info: bob@example.com: bounce 77: "
for who in ann bob; do
    check "report: syslog for $who" syslogged 22 "info: $who@example.com: bounce 77: "
    check "report: stored for $who" stored "$ldir/bounce" "$who@example.com" 77 ""
done

# ---- a digest bounce: the list name in any case, the box keeps its case
printf 'Subject: failure notice e2e-digest\n\nDora@Example.COM: no such user\n' >"$msg/digest"
id=$(send "" "LIST-digest-return-5-Dora=Example.COM@$domain" "$msg/digest")
line="info: Dora@Example.COM: bounce 5: "
check "digest: delivered" delivered "$id"
check "digest: main log quotes the program's line" logged_line "$id" "tolva-receipt: $line"
check "digest: syslog" syslogged 22 "$line"
check "digest: stored in digest/bounce" stored "$ldir/digest/bounce" Dora@Example.COM 5 ""
check "digest: nothing in bounce/ for it" test -z "$(bounce_file "$ldir/bounce" Dora@Example.COM)"

# ---- the markers are lower case only: no router takes the address
r=$(smtp "" "$list-Return-5-dora=example.com@$domain" "$msg/digest")
check "upper-case marker refused at RCPT ($r)" test "${r:0:12}" = "refused 550 "

# ---- a box that a shell would take apart and run
box="o'hara\$HOME\`touch\${IFS}$work/pwned\`"
printf 'Subject: failure notice e2e-quote\n\nno such user\n' >"$msg/quote"
id=$(send "" "$list-return-9-$box=example.com@$domain" "$msg/quote")
line="info: $box@example.com: bounce 9: "
check "shell bytes: delivered" delivered "$id"
check "shell bytes: stored exactly" stored "$ldir/bounce" "$box@example.com" 9 ""
check "shell bytes: main log quotes the program's line" logged_line "$id" "tolva-receipt: $line"
check "shell bytes: syslog" syslogged 22 "$line"
check "shell bytes: nothing executed" test ! -e "$work/pwned"

# ---- 111: with the bounce directory missing the delivery is deferred and stays queued
mv "$ldir/bounce" "$ldir/bounce.away"
printf 'Subject: failure notice e2e-defer\n\nkim@example.net: mailbox full\n' >"$msg/defer"
id=$(send "" "$list-return-124-kim=example.net@$domain" "$msg/defer")
fatal="fatal: $ldir/bounce does not exist"
check "deferred: Exim defers it" wait_log "$id" "== $list-return-124-kim=example.net@$domain .*T=tolva_list_pipe"
check "deferred: main log quotes the program's last line alone" logged_line "$id" \
    "tolva-receipt: $fatal"
check "deferred: syslog has the recorder line" syslogged 22 "info: kim@example.net: bounce 124: "
check "deferred: syslog has the fatal line as err" syslogged 19 "$fatal"
check "deferred: still queued" queued "$id"
check "deferred: not failed" not_failed "$id"
mv "$ldir/bounce.away" "$ldir/bounce"
exim -qf
check "deferred: delivered by the queue run" delivered "$id"
check "deferred: stored" stored "$ldir/bounce" kim@example.net 124 ""

# ---- 100: a malformed action fails for good, and Exim's bounce carries the program's line
printf 'Subject: failure notice e2e-badnum\n\nx\n' >"$msg/badnum"
id=$(send "sender@client.example.com" "$list-return-12x-joe=h@$domain" "$msg/badnum")
fatal="fatal: I don't accept messages at this address (inlocal and/or inhost don't match) (#5.1.1)"
check "permanent: Exim fails it" wait_log "$id" "\\*\\* $list-return-12x-joe=h@$domain .*T=tolva_list_pipe"
check "permanent: main log quotes the program's line" logged_line "$id" "tolva-receipt: $fatal"
check "permanent: syslog has the fatal line as err" syslogged 19 "$fatal"
check "permanent: done, not queued" done_not_queued "$id"
check "permanent: the bounce to the sender quotes the program's line" \
    wait_file "$work/mail/sender" "tolva-receipt: $fatal"

# ---- 100 for a bounce: no sender to return it to, so Exim freezes it instead of retrying
id=$(send "" "$list-return-12x-joe=h@$domain" "$msg/badnum")
check "permanent, null sender: Exim fails it" wait_log "$id" "\\*\\* $list-return-12x-joe=h@$domain "
check "permanent, null sender: frozen" wait_log "$id" "Frozen \\(delivery error message\\)"

# ---- nothing else
# Every datagram: facility mail, a priority the front end uses, the tag once, a known kind.
malformed=$(grep -vE '^<(19|20|22)>([A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} )?tolva-receipt\[[0-9]+\]: (info|warning|fatal): ' "$syslog" |
    head -3)
check "syslog lines well formed ($malformed)" test -z "$malformed"
check "syslog text does not repeat the tag" test -z "$(grep -F ']: tolva-receipt' "$syslog")"
n=$(find "$ldir" -type f -path '*bounce/*' | wc -l)
check "six bounce files in all ($n)" test "$n" = 6
check "panic log empty" test ! -s "$work/log/paniclog"

if [ "$failed" -ne 0 ]; then
    echo "---- Exim's main log"
    tail -60 "$mainlog"
    echo "---- syslog"
    cat "$syslog"
fi
echo "exim: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
