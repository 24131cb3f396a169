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

# ---- the bounce history: the packaged service's command, run by hand -------------------------
# systemctl cannot run in the namespaces, so the service's command line, taken from its unit
# file as it is, runs as the unit's user, with the state directory made as systemd makes it.
# It takes every bounce stored above, and then two status notifications delivered through
# the agent; report names each failed address, with the reason and status its message gave.
service=$here/../../systemd/tolva-bounces.service
unit_value() { sed -n "s/^$1=//p" "$service"; }
service_run() {
    local user group argv
    user=$(unit_value User) group=$(unit_value Group)
    install -d -o "$user" -g "$group" -m "$(unit_value StateDirectoryMode)" \
        "/var/lib/$(unit_value StateDirectory)" || return 1
    read -r -a argv <<<"$(unit_value ExecStart)"
    setpriv --reuid="$user" --regid="$group" --init-groups "${argv[@]}"
}
history_db=$(unit_value ExecStart | grep -o -- '--db [^ ]*' | cut -d' ' -f2)
report_json() { # the report of every list (the list and its digest), as tolva runs it
    setpriv --reuid=tolva --regid=tolva --init-groups \
        tolva-bounces report --json --db "$history_db"
}
report_of() { report_json | grep -iF "\"address\":\"$1\""; } # report_of ADDRESS: its line
# The addresses of the bounce files in the list's bounce directories, as list reads them.
stored() { tolva-bounces list --json "$ldir" | grep -o '"address":"[^"]*"' | cut -d'"' -f4 | sort -fu; }
names_each() { # names_each FILE: report has a line for each address in FILE
    local a
    report_json >"$work_tmp/report" || return 1
    while read -r a; do
        grep -qiF "\"address\":\"$a\"" "$work_tmp/report" || {
            echo "not in the report: $a" >&2
            return 1
        }
    done <"$1"
}
check "tolva-bounces installed with the programs" test -x /usr/bin/tolva-bounces
stored >"$work_tmp/stored"
check "bounces stored to take: $(wc -l <"$work_tmp/stored") addresses" test -s "$work_tmp/stored"
check "the service's command: take as tolva, status 0" service_run
check "take removed every bounce file" \
    none find "$ldir/bounce" "$ldir/digest/bounce" -type f -name 'd*'
check "report names every address taken" names_each "$work_tmp/stored"
# Two status notifications at addressed return addresses: a full mailbox and an unknown user.
notification() { # notification NUMBER ADDRESS STATUS REPLY
    local box=${2%@*} host=${2#*@}
    printf '%s\n' 'From: MAILER-DAEMON@mx.remote.example' \
        "To: list-return-$1-$box=$host@$domain" 'Date: Tue, 1 Dec 2026 10:00:00 +0000' \
        "Message-ID: <e2e-history-$1@mx.remote.example>" \
        'Subject: Undelivered Mail Returned to Sender' 'MIME-Version: 1.0' \
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b$1\"" '' \
        "--b$1" 'Content-Type: text/plain' '' 'This is the mail system at host mx.remote.example.' '' \
        "<$2>: host mx.remote.example said: $4 (in reply to RCPT TO command)" '' \
        "--b$1" 'Content-Type: message/delivery-status' '' 'Reporting-MTA: dns; mx.remote.example' '' \
        "Final-Recipient: rfc822; $2" 'Action: failed' "Status: $3" \
        "Diagnostic-Code: smtp; $4" '' "--b$1--"
}
history_cases=("140 full@example.net 5.2.2 552 5.2.2 Mailbox full: quota exceeded|mailboxfull|soft"
    "141 gone@example.net 5.1.1 550 5.1.1 <gone@example.net>: Recipient address rejected: User unknown|userunknown|hard")
for c in "${history_cases[@]}"; do
    read -r n a st reply <<<"${c%%|*}"
    box=${a%@*} host=${a#*@}
    notification "$n" "$a" "$st" "$reply" | smtp_send '' "list-return-$n-$box=$host@$domain" ||
        bad "SMTP notification for $a"
    e2e_expect_syslog info "info: $a: bounce $n: "
done
for c in "${history_cases[@]}"; do
    read -r n a st _ <<<"${c%%|*}"
    box=${a%@*} host=${a#*@}
    check "list-return-$n-$box=$host: sent" wait_verdict sent "list-return-$n-$box=$host@$domain"
done
check "the service's command once more: status 0" service_run
check "take removed the notifications' files" \
    none find "$ldir/bounce" "$ldir/digest/bounce" -type f -name 'd*'
for c in "${history_cases[@]}"; do
    read -r n a st _ <<<"${c%%|*}"
    rest=${c#*|} reason=${rest%%|*} class=${rest#*|}
    report_of "$a" >"$work_tmp/line" || true
    check "report: $a, one $class bounce, $reason, status $st" sh -c "grep -qF '\"bounces\":1,' '$work_tmp/line' &&
        grep -qF '\"$class\":1,' '$work_tmp/line' && grep -qF '\"reason\":\"$reason\"' '$work_tmp/line' &&
        grep -qF '\"class\":\"$class\"' '$work_tmp/line' && grep -qF '\"status\":\"$st\"' '$work_tmp/line'"
done
# ---- end of the bounce history -------------------------------------------------------------

e2e_end postfix stop
