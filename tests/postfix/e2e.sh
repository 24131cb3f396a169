#!/bin/bash
# End to end under Postfix: a private instance taken from Debian's postfix package,
# configured with example/mta/postfix-main.cf, postfix-master.cf and
# postfix-tolva-receipt.regexp as shipped, accepts on 127.0.0.1:25 messages for the test
# list's return addresses and delivers them over pipe(8) to tolva-receipt-pipe (the cases
# of tests/mta/cases.sh and a receipt submitted locally with sendmail). Checked: the stored bounce files, Postfix's verdicts, queue and
# log, and the program's lines in syslog.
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

e2e_start "$(readlink -f "$0")" "${1:-}" postfix

# ---- inside the namespaces ------------------------------------------------------------------
iso_user postfix /var/spool/postfix
# A queue of the test's own, whatever the machine's Postfix has queued.
rm -rf /var/spool/postfix /var/lib/postfix
mkdir -p /var/spool/postfix /var/lib/postfix && chown postfix: /var/lib/postfix
grep -q '^postdrop:' /etc/group || echo "postdrop:x:$(($(id -g postfix) + 1)):" >>/etc/group
# As the package's installation sets them.
chgrp postdrop /usr/sbin/postqueue /usr/sbin/postdrop && chmod 2555 /usr/sbin/postqueue /usr/sbin/postdrop

# Whatever the machine has in /etc/postfix is replaced by the package's files and the test's
# configuration: the test's own settings, then the shipped fragments as they are.
examples=$here/../../example/mta
rm -rf /etc/postfix && cp -a "$ISO_WORK/root/etc/postfix" /etc/postfix || die "/etc/postfix"
cat >/etc/postfix/main.cf <<'CONF'
compatibility_level = 3.6
myhostname = mx.example.test
mydomain = example.test
myorigin = $mydomain
# As an install without a terminal leaves it (/etc/mailname is not written).
mydestination = $myhostname, /etc/mailname, localhost.localdomain, localhost
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_banner = $myhostname ESMTP
biff = no
alias_maps =
alias_database =
notify_classes =
# Nothing leaves the namespace.
default_transport = error:5.3.0 the test delivers only to its list
relay_transport = error:5.3.0 the test delivers only to its list
local_transport = error:5.3.0 the test delivers only to its list
CONF
cat "$examples/postfix-main.cf" >>/etc/postfix/main.cf
cp /usr/share/postfix/master.cf.dist /etc/postfix/master.cf
cat "$examples/postfix-master.cf" >>/etc/postfix/master.cf
cp "$examples/postfix-tolva-receipt.regexp" /etc/postfix/tolva-receipt.regexp
# The mail name and the list's domain, as the README says for a fresh install.
rm -f /etc/mailname
grep -q . /etc/mailname 2>/dev/null || echo mx.example.test >/etc/mailname
postconf -e "mydestination = $(postconf -h mydestination), $domain" || die "mydestination"
postconf -F '*/*/chroot = n' || die "postconf -F"
postfix check || { tail -5 "$ISO_WORK/syslog"; die "postfix check"; }
postfix start >/dev/null 2>&1 || die "postfix start"
smtp_listening || die "Postfix does not listen on 127.0.0.1:25"

# The agent's log: the lines Postfix sent to syslog.
agent_log() { grep -E '^<[0-9]+>.{15} postfix/' "$ISO_WORK/syslog"; }
mta_log() { agent_log | grep -F "to=<$1>"; }
mta_verdict() { mta_log "$1" | grep -o ' status=[a-z]*' | tail -1 | sed 's/.*=//'; }
mta_queued() { postqueue -p | grep -qF "$1"; }
mta_flush() { postqueue -f; }
MTA_TRACE='Received'

e2e_cases
e2e_quoted_senders

# Local submission, as in the README's check of a new setup.
r_local=list-return-RECEIPT@$domain
printf 'Subject: local receipt\n\nok\n' | sendmail -f "other-return-43-@$domain" "$r_local" ||
    bad "sendmail"
e2e_expect_syslog info "info: other@$domain: receipt 43: "
check "$r_local: sent" wait_verdict sent "$r_local"
# Postfix quotes the whole of the front end's standard error: the last line the program
# printed, alone.
check "the bounce for $r_badnum: dsn 5.1.1 and the program's line alone" \
    logged_for "$r_badnum" "dsn=5.1.1, status=bounced (user unknown. Command output: tolva-receipt: fatal: I don't accept messages at this address (inlocal and/or inhost don't match) (#5.1.1) )"
check "the deferral: dsn 4.3.0 and the fatal line alone" \
    logged_for "$r_defer" "dsn=4.3.0, status=deferred (temporary failure. Command output: tolva-receipt: fatal: $ldir/bounce does not exist )"
check "a delivery quotes the last line the program printed, alone" \
    logged_for "$r_report" "status=sent (delivered via tolva service (tolva-receipt: info: bob@example.org: bounce 77:))"

# Postfix's own notification: local submission skips the check of local recipients, and
# the local transport fails every address for good.
postfix_submit() { sendmail -f "$1" "$2"; }
dsn_cases postfix_submit "nosuch@$domain"

e2e_end postfix stop
