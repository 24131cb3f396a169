#!/bin/bash
# End to end under Postfix: a private Postfix instance on 127.0.0.1:25 delivers, over its
# pipe(8) transport and the adapter, configured as the manual and the README say, messages
# submitted over SMTP to a test list's return addresses: a receipt, an addressed bounce, a
# bounce report with two failures, a digest bounce and a bounce with the list name in other
# case (and one receipt submitted locally with sendmail). A bounce with a malformed number is
# bounced (100 -> 67) and, once the bounce directory is gone, an addressed bounce is deferred
# (111 -> 75) and stays queued. The stored bounce files, the recorder lines in the mail log
# and Postfix's verdicts are checked.
#
# usage: e2e.sh PREFIX
#   PREFIX is an install prefix (cmake --install BUILD --prefix PREFIX, or /usr after
#   installing the Debian package) holding bin/tolva-receipt and
#   libexec/tolva-receipt/tolva-receipt-postfix.
#
# Runs as root. Installs postfix and rsyslog when they are missing (SKIPPED, status 0, only
# when Postfix cannot be installed). The system's own Postfix configuration is neither used
# nor changed: the instance has its own configuration, queue and data directories in a
# temporary directory, runs its pipe deliveries as a test user, and is stopped at the end
# (the test user is removed again when the test made it). When no
# syslog daemon serves /dev/log, a private rsyslogd is started for the test and stopped
# afterwards; when one does, set TOLVA_E2E_MAILLOG to the file where it writes the mail
# facility. TOLVA_E2E_KEEP=1 keeps the temporary directory.

set -u

prefix=${1:-}
if [ -z "$prefix" ] || [ ! -x "$prefix/bin/tolva-receipt" ] ||
    [ ! -x "$prefix/libexec/tolva-receipt/tolva-receipt-postfix" ]; then
    echo "usage: $0 PREFIX (with bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-postfix)" >&2
    exit 2
fi
if [ "$(id -u)" != 0 ]; then
    echo "$0: must run as root" >&2
    exit 2
fi

domain=lists.tolva.test
list=e2elist
user=tolvae2e
deadline_s=60

passed=0 failed=0
ok() {
    passed=$((passed + 1))
    echo "ok: $*"
}
bad() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
die() {
    echo "e2e: fatal: $*" >&2
    exit 1
}

# ---- packages ------------------------------------------------------------------------------
need=()
command -v postfix >/dev/null 2>&1 || [ -x /usr/sbin/postfix ] || need+=(postfix)
if [ -z "${TOLVA_E2E_MAILLOG:-}" ] && ! command -v rsyslogd >/dev/null 2>&1 &&
    [ ! -x /usr/sbin/rsyslogd ]; then
    need+=(rsyslog)
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "e2e: installing ${need[*]}"
    echo "postfix postfix/main_mailer_type select Local only" | debconf-set-selections
    echo "postfix postfix/mailname string localhost" | debconf-set-selections
    # Package scripts must not start the system's services: only the test's instance runs.
    made_policy=
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        made_policy=1
    fi
    apt_install() {
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
    }
    apt_install >/dev/null 2>&1 || { apt-get update -q >/dev/null 2>&1 && apt_install >/dev/null; }
    [ -z "$made_policy" ] || rm -f /usr/sbin/policy-rc.d
fi
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
if ! command -v postfix >/dev/null 2>&1; then
    echo "SKIPPED: Postfix cannot be installed (apt-get install postfix failed)"
    exit 0
fi
if [ -z "${TOLVA_E2E_MAILLOG:-}" ]; then
    command -v rsyslogd >/dev/null 2>&1 || die "rsyslog cannot be installed"
fi

# ---- a fresh world, torn down on every exit ------------------------------------------------
work=$(mktemp -d /var/tmp/tolva-e2e.XXXXXX) || die "mktemp"
chmod 755 "$work"
conf=$work/conf
started_postfix='' started_syslog='' made_devlog='' made_user=''


cleanup() {
    if [ -n "$started_postfix" ]; then
        postfix -c "$conf" stop >/dev/null 2>&1
        pidfile=$work/spool/pid/master.pid
        for _ in $(seq 50); do
            pid=$(tr -d ' ' <"$pidfile" 2>/dev/null)
            { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || break
            sleep 0.2
        done
        if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
            postfix -c "$conf" abort >/dev/null 2>&1
        fi
    fi
    if [ -n "$started_syslog" ]; then
        spid=$(cat "$work/rsyslogd.pid" 2>/dev/null)
        if [ -n "$spid" ]; then
            kill "$spid" 2>/dev/null
            for _ in $(seq 50); do
                kill -0 "$spid" 2>/dev/null || break
                sleep 0.1
            done
        fi
    fi
    [ -z "$made_devlog" ] || rm -f /dev/log
    [ -z "$made_user" ] || userdel "$user" >/dev/null 2>&1
    if [ "${TOLVA_E2E_KEEP:-}" = 1 ]; then
        echo "e2e: kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# ---- the mail log ----------------------------------------------------------------------------
if [ -n "${TOLVA_E2E_MAILLOG:-}" ]; then
    maillog=$TOLVA_E2E_MAILLOG
else
    if [ -S /dev/log ] && logger -p mail.debug -t tolva-e2e probe 2>/dev/null; then
        die "a syslog daemon already serves /dev/log: set TOLVA_E2E_MAILLOG to its mail log file"
    fi
    [ -e /dev/log ] || made_devlog=1
    rm -f /dev/log # a stale socket left by a daemon that is gone
    maillog=$work/mail.log
    mkdir "$work/rsyslog"
    cat >"$work/rsyslog.conf" <<EOF
global(workDirectory="$work/rsyslog")
module(load="imuxsock")
mail.* action(type="omfile" file="$maillog")
EOF
    rsyslogd -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" || die "rsyslogd does not start"
    started_syslog=1
    made_devlog=1
fi
# Lines of this run only: an outside log file may hold earlier runs.
log_start=$({ wc -c <"$maillog"; } 2>/dev/null || echo 0)
log_tail() { tail -c +$((log_start + 1)) "$maillog" 2>/dev/null; }

marker="tolva-e2e-probe-$$"
for _ in $(seq 50); do
    logger -p mail.info -t tolva-e2e "$marker" 2>/dev/null
    log_tail | grep -qF "$marker" && break
    sleep 0.1
done
log_tail | grep -qF "$marker" || die "logger lines do not reach $maillog"

# ---- the test list, its user and the installed programs -------------------------------------
if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
        die "useradd $user"
    made_user=1
fi
mkdir -p "$work/prefix/bin" "$work/prefix/libexec/tolva-receipt"
# Copies keep the installed layout and are readable by the test user wherever PREFIX lies.
cp "$prefix/bin/tolva-receipt" "$work/prefix/bin/"
cp "$prefix/libexec/tolva-receipt/tolva-receipt-postfix" "$work/prefix/libexec/tolva-receipt/"
chmod -R a+rX "$work/prefix"
ldir=$work/lists/$list
mkdir -p "$ldir/bounce" "$ldir/digest/bounce"
echo "$domain" >"$ldir/outhost"
echo "$list" >"$ldir/outlocal"
echo "$list" >"$ldir/inlocal"
chown -R "$user:" "$ldir"
chmod 755 "$work/lists" "$ldir"

# ---- the Postfix instance --------------------------------------------------------------------
mkdir -p "$conf" "$work/spool" "$work/data"
chown postfix: "$work/data"
master_dist=/usr/share/postfix/master.cf.dist
[ -r "$master_dist" ] || master_dist=/etc/postfix/master.cf
cp "$master_dist" "$conf/master.cf" || die "no master.cf to start from"
cat >"$conf/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $work/spool
data_directory = $work/data
syslog_name = postfix-tolva-e2e
myhostname = mx.tolva.test
mydomain = tolva.test
myorigin = \$mydomain
mydestination = $domain
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_banner = \$myhostname ESMTP
biff = no
alias_maps =
alias_database =
# Nothing leaves the machine.
default_transport = error:5.3.0 the test delivers only to its list
relay_transport = error:5.3.0 the test delivers only to its list
local_transport = error:5.3.0 the test delivers only to its list
notify_classes =
# The recipe of the manual and the README.
tolva_destination_recipient_limit = 1
transport_maps = regexp:$conf/tolva-receipt.regexp
local_recipient_maps = proxy:unix:passwd.byname \$alias_maps
    regexp:$conf/tolva-receipt.regexp
EOF
printf '/^%s-(digest-)?return-.*@%s$/ tolva:%s\n' "$list" "${domain//./\\.}" "$list" \
    >"$conf/tolva-receipt.regexp"
# No chroot: the instance lives in a plain temporary directory.
postconf -c "$conf" -F '*/*/chroot = n' || die "postconf -F"
cat >>"$conf/master.cf" <<EOF
tolva     unix  -       n       n       -       -       pipe
  flags= user=$user null_sender=
  argv=$work/prefix/libexec/tolva-receipt/tolva-receipt-postfix
    $work/lists/\${nexthop} \${nexthop} \${sender} \${recipient}
EOF

if (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null; then
    die "something already listens on 127.0.0.1:25"
fi
postfix -c "$conf" check || die "postfix check"
postfix -c "$conf" start >/dev/null 2>&1 || {
    log_tail | tail -20
    die "postfix start"
}
started_postfix=1

# ---- SMTP over /dev/tcp ------------------------------------------------------------------------
smtp_reply() { # smtp_reply CODE: reads one (multi-line) reply, wants CODE
    local l
    while IFS= read -r -t 20 l <&3; do
        l=${l%$'\r'}
        case $l in
            "$1 "*) return 0 ;;
            "$1-"*) ;;
            *)
                echo "SMTP: got '$l', want $1" >&2
                return 1
                ;;
        esac
    done
    echo "SMTP: no reply, want $1" >&2
    return 1
}
smtp_cmd() { # smtp_cmd CODE LINE
    printf '%s\r\n' "$2" >&3
    smtp_reply "$1"
}
# send FROM RCPT: the message on standard input, dot-stuffed, lines ending in CRLF.
send() {
    local from=$1 rcpt=$2 l
    exec 3<>/dev/tcp/127.0.0.1/25 || return 1
    if ! { smtp_reply 220 && smtp_cmd 250 "EHLO client.tolva.test" &&
        smtp_cmd 250 "MAIL FROM:<$from>" && smtp_cmd 250 "RCPT TO:<$rcpt>" &&
        smtp_cmd 354 "DATA"; }; then
        exec 3>&-
        return 1
    fi
    while IFS= read -r l; do
        case $l in .*) l=.$l ;; esac
        printf '%s\r\n' "$l" >&3
    done
    smtp_cmd 250 "." && smtp_cmd 221 "QUIT"
    local s=$?
    exec 3>&-
    return $s
}

up=
for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null; then
        up=1
        break
    fi
    sleep 0.1
done
[ -n "$up" ] || die "Postfix does not listen on 127.0.0.1:25"

# Waits until Postfix logged a verdict (status=...) for each recipient given.
wait_status() {
    local end=$((SECONDS + deadline_s)) r missing
    while :; do
        missing=
        for r in "$@"; do
            log_tail | grep -F "to=<$r>" | grep -q 'status=' || missing="$missing $r"
        done
        [ -z "$missing" ] && return 0
        [ $SECONDS -lt $end ] || {
            echo "e2e: no verdict within ${deadline_s}s for$missing" >&2
            return 1
        }
        sleep 0.2
    done
}
status_of() { log_tail | grep -F "to=<$1>" | grep -o 'status=[a-z]*' | tail -1; }
logged() { log_tail | grep -qF -- "$1"; }

r_receipt=$list-return-receipt@$domain
r_bounce=$list-return-123-joe=example.net@$domain
r_report=$list-return-77-@$domain
r_digest=$list-digest-return-5-dora=example.com@$domain
r_badnum=$list-return-12x-joe=example.net@$domain
r_case=E2EList-return-126-Joe.Case=Example.NET@$domain
r_local=$list-return-RECEIPT@$domain
r_defer=$list-return-124-kim=example.net@$domain

send "other-return-42-@$domain" "$r_receipt" <<'EOF' || bad "SMTP receipt"
From: other@lists.tolva.test
Subject: delivery receipt
X-Tlauth: tok42

Your message 42 arrived.
EOF
send "" "$r_bounce" <<'EOF' || bad "SMTP addressed bounce"
From: MAILER-DAEMON@remote.example
Subject: failure notice e2e-addressed

Your message could not be delivered to joe@example.net.
.a line that starts with a dot
--- The returned message:
X-Tlauth: tok123
EOF
send "" "$r_report" <<'EOF' || bad "SMTP bounce report"
From: MAILER-DAEMON@remote.example
Subject: failure notice e2e-report

Hi. This is the mail delivery system at remote.example.
I could not deliver your message to the following addresses.

<ann@example.com>:
mailbox unavailable

<bob@example.org>:
user unknown

--- Below this line is a copy of the message.

X-Tlauth: tok77
EOF
send "" "$r_digest" <<'EOF' || bad "SMTP digest bounce"
Subject: failure notice e2e-digest

dora@example.com: no such user
EOF
send "" "$r_badnum" <<'EOF' || bad "SMTP malformed bounce"
Subject: failure notice e2e-badnum

x
EOF

# The list name in any case; the subscriber's box and host keep theirs.
send "" "$r_case" <<'EOF' || bad "SMTP mixed-case bounce"
Subject: failure notice e2e-case

Joe.Case@Example.NET: no such user
EOF

# Local submission, as in the README's check of a new setup.
printf 'Subject: local receipt\n\nok\n' |
    sendmail -C "$conf" -f "other-return-43-@$domain" "$r_local" || bad "sendmail"

wait_status "$r_receipt" "$r_bounce" "$r_report" "$r_digest" "$r_badnum" "$r_case" \
    "$r_local" || bad "deliveries"

for r in "$r_receipt" "$r_bounce" "$r_report" "$r_digest" "$r_case" "$r_local"; do
    s=$(status_of "$r")
    if [ "$s" = status=sent ]; then ok "$r: $s"; else bad "$r: '$s', want status=sent"; fi
done
s=$(status_of "$r_badnum")
if [ "$s" = status=bounced ]; then ok "$r_badnum: $s"; else bad "$r_badnum: '$s', want status=bounced"; fi
if log_tail | grep -F "to=<$r_badnum>" | grep -q "dsn=5\.1\.1.*I don't accept messages at this address"; then
    ok "permanent failure quotes the program's line with dsn 5.1.1"
else
    bad "bounce reason for $r_badnum: $(log_tail | grep -F "to=<$r_badnum>")"
fi

# The recorder lines, copied to the mail log by the adapter.
for line in "tolva-receipt: info: other@$domain: receipt 42:" \
    "tolva-receipt: info: joe@example.net: bounce 123:" \
    "tolva-receipt: info: ann@example.com: bounce 77:" \
    "tolva-receipt: info: bob@example.org: bounce 77:" \
    "tolva-receipt: info: dora@example.com: bounce 5:" \
    "tolva-receipt: info: Joe.Case@Example.NET: bounce 126:" \
    "tolva-receipt: info: other@$domain: receipt 43:" \
    "tolva-receipt: fatal: I don't accept messages at this address"; do
    if logged "tolva-receipt: $line"; then ok "logged: $line"; else bad "not logged: $line"; fi
done

# Bounce files: address NUL number NUL "Return-Path: <>" line, then the text. Printed with
# the NULs as "|", fields are checked by their first line.
check_bounce() { # check_bounce DIR ADDRESS NUMBER TEXT...
    local d=$1 addr=$2 num=$3 f found=
    shift 3
    for f in "$d"/d*; do
        [ -f "$f" ] || continue
        [ "$(head -c $((${#addr} + 1)) "$f" | tr '\0' '|')" = "$addr|" ] || continue
        found=$f
    done
    if [ -z "$found" ]; then
        bad "no bounce file for $addr in $d: $(ls "$d")"
        return
    fi
    local head want t
    head=$(tr '\0' '\n' <"$found" | head -3)
    want="$addr
$num
Return-Path: <>"
    if [ "$head" = "$want" ]; then ok "bounce file for $addr: fields"; else bad "bounce file for $addr begins: $head"; fi
    for t in "$@"; do
        if grep -qF -- "$t" "$found"; then ok "bounce file for $addr holds '$t'"; else bad "bounce file for $addr lacks '$t'"; fi
    done
}
check_bounce "$ldir/bounce" joe@example.net 123 "Subject: failure notice e2e-addressed" \
    ".a line that starts with a dot" "X-Tlauth: tok123"
check_bounce "$ldir/bounce" ann@example.com 77 "Subject: failure notice e2e-report" \
    "Hi. This is the mail delivery system" "mailbox unavailable"
check_bounce "$ldir/bounce" bob@example.org 77 "user unknown"
check_bounce "$ldir/digest/bounce" dora@example.com 5 "Subject: failure notice e2e-digest"
check_bounce "$ldir/bounce" Joe.Case@Example.NET 126 "Subject: failure notice e2e-case"
n=$(find "$ldir/bounce" -type f | wc -l)
if [ "$n" -eq 4 ]; then ok "4 bounce files in bounce/"; else bad "$n files in bounce/, want 4"; fi
if [ -z "$(find "$ldir" -name 'D*')" ]; then ok "no temporary files left"; else bad "temporary files left"; fi
if [ -z "$(find /tmp -maxdepth 1 -name 'tolva-receipt.*' -user "$user")" ]; then
    ok "no spool files left in /tmp"
else
    bad "spool files left in /tmp"
fi

# 111 -> 75: with the bounce directory gone the delivery is deferred and stays queued.
rm -rf "$ldir/bounce"
send "" "$r_defer" <<'EOF' || bad "SMTP deferred bounce"
Subject: failure notice e2e-defer

kim@example.net: mailbox full
EOF
wait_status "$r_defer" || bad "deferral"
s=$(status_of "$r_defer")
if [ "$s" = status=deferred ]; then ok "$r_defer: $s"; else bad "$r_defer: '$s', want status=deferred"; fi
if log_tail | grep -F "to=<$r_defer>" | grep -q "status=bounced"; then bad "$r_defer was bounced"; else ok "$r_defer not bounced"; fi
if log_tail | grep -F "to=<$r_defer>" | grep -qF "tolva-receipt: fatal: $ldir/bounce does not exist"; then
    ok "deferral reason quotes the program's line"
else
    bad "deferral reason: $(log_tail | grep -F "to=<$r_defer>")"
fi
if logged "tolva-receipt: tolva-receipt: fatal: $ldir/bounce does not exist"; then
    ok "fatal line logged"
else
    bad "fatal line not logged"
fi
if postqueue -c "$conf" -p | grep -qF "$r_defer"; then ok "deferred message still queued"; else bad "deferred message not in the queue"; fi

if [ "$failed" -ne 0 ]; then
    echo "---- mail log of this run"
    log_tail | tail -60
fi
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
