#!/bin/bash
# End to end under OpenSMTPD: a private instance taken from Debian's opensmtpd package,
# configured with example/mta/smtpd.conf as shipped, accepts on 127.0.0.1:25 messages for
# the test list's return addresses and delivers them through its mda to
# tolva-receipt-pipe (see tests/mta/cases.sh for the cases, a front end killed while it
# spools and while it stores among them). Checked: the stored bounce
# files, OpenSMTPD's verdicts, queue and log, and the program's lines in syslog.
#
# usage: e2e.sh PREFIX
#   PREFIX holds bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-pipe (an install
#   prefix, or /usr after installing the Debian package).
#
# Runs as root; the agent runs in its own namespaces (tests/mta/isolate.sh) and leaves
# nothing behind. Prints SKIPPED and ends with 0 only when the package cannot be obtained
# or the namespaces cannot be made. TOLVA_E2E_KEEP=1 keeps the work directory.

set -u
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../mta/isolate.sh"
. "$here/../mta/cases.sh"
. "$here/../mta/dsn_cases.sh"

e2e_start "$(readlink -f "$0")" "${1:-}" opensmtpd

# ---- inside the namespaces ------------------------------------------------------------------
# The package's privilege-separation users; they chroot to the empty home.
iso_user opensmtpd /var/lib/opensmtpd/empty
iso_user opensmtpq /var/lib/opensmtpd/empty
mkdir -p /var/lib/opensmtpd/empty
rm -rf /var/spool/smtpd # a queue of the test's own, whatever the machine's has queued
chgrp opensmtpq /usr/sbin/smtpctl && chmod 2755 /usr/sbin/smtpctl

{
    echo "listen on 127.0.0.1"
    cat "$here/../../example/mta/smtpd.conf"
    # For dsn_cases: a local address whose delivery fails for good (67, no such user).
    echo 'action "nosuch" mda "exit 67" virtual <tolvausers>'
    echo 'match from any for rcpt-to "nosuch@lists.example.org" action "nosuch"'
} >/etc/smtpd.conf
# As an install without a terminal leaves the machine: an empty /etc/mailname, and (as in a
# container) a host name that does not resolve, with which smtpd exits at start; then the
# mail name written as the README says.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >/etc/hosts
echo >/etc/mailname
grep -q . /etc/mailname 2>/dev/null || echo mx.example.test >/etc/mailname
smtpd -n >/dev/null 2>&1 || { smtpd -n; die "smtpd -n"; }
smtpd || die "smtpd does not start"
smtp_listening || die "OpenSMTPD does not listen on 127.0.0.1:25"

# The agent's log: the lines smtpd sent to syslog.
agent_log() { grep -E '^<[0-9]+>.{15} smtpd\[' "$ISO_WORK/syslog"; }
mta_log() { agent_log | grep -F "to=<$1>"; }
mta_verdict() {
    mta_log "$1" | grep -F ' delivery ' | tail -1 |
        sed -n -e 's/.*result=Ok.*/sent/p' -e 's/.*result=TempFail.*/deferred/p' \
            -e 's/.*result=PermFail.*/bounced/p'
}
mta_queued() { smtpctl show queue 2>/dev/null | grep -qF "$1"; }
mta_flush() { smtpctl schedule all >/dev/null; }
MTA_TRACE='Received|Delivered-To'

e2e_cases
# A message without them gets Date and Message-ID, kept in the stored bounce.
check "added headers stored with a bounce that had none" bounce_has "$ldir/digest/bounce" \
    dora@example.com 5 "Delivered-To: $r_digest" "Date: " "Message-ID: <"
# A front end killed while it spools and while it stores: deferred through the recipe's
# shell, where OpenSMTPD itself would fail the message for good and drop the bounce.
e2e_killed 1 "while spooling" "read:signal=SIGKILL:when=2" ""
e2e_killed 2 "while storing" "fsync:signal=SIGKILL:when=1" ""
# OpenSMTPD's own notification, for an address whose delivery fails for good.
dsn_cases smtp_send "nosuch@$domain"
e2e_end smtpctl stop
