#!/bin/sh
# The Debian package installs and purges cleanly: after dpkg -i the programs, their manuals,
# the documentation and the example configuration are in place, and an addressed bounce
# given on a pipe to the installed front end is stored by the handler inside it; the bounce
# history's timer is enabled, its service runs tolva-bounces as tolva and the cron job stands
# aside where systemd runs; after dpkg -P no file of the package is left, and the timer is
# no longer enabled.
# Runs as root and changes the system's package set for its duration; refuses to run when
# tolva-receipt is already installed.
#
# usage: deb_test.sh PACKAGE.deb

deb=$1
[ -r "$deb" ] || {
    echo "usage: $0 package.deb" >&2
    exit 2
}
[ "$(id -u)" = 0 ] || {
    echo "$0: must run as root" >&2
    exit 2
}
if dpkg-query -W -f='${Status}' tolva-receipt 2>/dev/null | grep -q 'ok installed'; then
    echo "$0: tolva-receipt is installed already; remove it first" >&2
    exit 2
fi
examples=$(cd "$(dirname "$0")/../example/mta" && pwd) || exit 2

passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
    d=$1
    shift
    if "$@" >/dev/null 2>&1; then
        passed=$((passed + 1))
        echo "ok: $d"
    else
        failed=$((failed + 1))
        echo "FAIL: $d"
    fi
}

t=$(mktemp -d) || exit 2
installed=
cleanup() {
    [ -z "$installed" ] || dpkg -P tolva-receipt >/dev/null 2>&1
    rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

field() { dpkg-deb -f "$deb" "$1"; }
check "section mail" test "$(field Section)" = mail
check "maintainer: an address, not localhost" sh -c "dpkg-deb -f '$deb' Maintainer |
    grep -E '<[^@<>]+@[^@<>]+\.[a-z]+>\$' | grep -qv localhost"
check "architecture of this machine" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "file name package_version_architecture.deb" \
    test "$(basename "$deb")" = "tolva-receipt_$(field Version)_$(field Architecture).deb"

# What the package holds; a directory that is there before it is installed stays after.
dpkg-deb -c "$deb" | awk '{ p = $6; sub("^\\./", "/", p); sub("/$", "", p); if (p != "") print substr($1, 1, 1), p }' \
    >"$t/contents"
while read -r kind path; do
    if [ "$kind" = d ] && [ -d "$path" ]; then continue; fi
    echo "$path"
done <"$t/contents" >"$t/owned"

dpkg -i "$deb" >"$t/dpkg.log" 2>&1 && installed=1
check "dpkg -i" test -n "$installed"
check "dpkg -s: installed" sh -c "dpkg-query -W -f='\${Status}' tolva-receipt | grep -q 'ok installed'"
check "program in /usr/bin" test -x /usr/bin/tolva-receipt
check "front end in /usr/libexec/tolva-receipt" test -x /usr/libexec/tolva-receipt/tolva-receipt-pipe
check "bounce reader in /usr/bin" test -x /usr/bin/tolva-bounces
check "manuals gzipped" test -r /usr/share/man/man1/tolva-receipt.1.gz \
    -a -r /usr/share/man/man1/tolva-bounces.1.gz \
    -a -r /usr/share/man/man5/tolva-receipt-bounce.5.gz -a -r /usr/share/man/man8/tolva-receipt-pipe.8.gz
doc=/usr/share/doc/tolva-receipt
check "README, copyright and changelog in $doc" sh -c "ls $doc/README* && test -r $doc/copyright &&
    test -r $doc/changelog.gz"
n=0
for f in "$examples"/*; do
    n=$((n + 1))
    check "example $(basename "$f") shipped as it is in the source" cmp "$f" "$doc/examples/$(basename "$f")"
done
check "examples shipped: all of example/mta and nothing else" \
    test "$(find "$doc/examples" -type f | wc -l)" -eq "$n" -a "$n" -gt 0
if command -v man >/dev/null 2>&1; then
    for page in 1:tolva-receipt 1:tolva-bounces 5:tolva-receipt-bounce 8:tolva-receipt-pipe; do
        s=${page%%:*} p=${page#*:}
        check "man finds $p($s)" sh -c "man -w $s $p | grep -qx /usr/share/man/man$s/$p.$s.gz"
        check "man renders $p($s) without warnings" \
            sh -c "[ -z \"\$(MANWIDTH=80 man --warnings $s $p 2>&1 >/dev/null)\" ]"
    done
fi

# The bounce history's timer: shipped, enabled by dpkg (deb-systemd-helper makes the link
# whether systemd runs or not), every 5 minutes; its service runs take as tolva on every list
# directory; the cron job, for systems without systemd, runs the same command and nothing
# where systemd runs.
units=$(dirname "$(dpkg -L tolva-receipt | grep '/systemd/system/tolva-bounces.timer$')")
check "timer and service shipped" test -r "$units/tolva-bounces.timer" -a -r "$units/tolva-bounces.service"
wants=/etc/systemd/system/timers.target.wants/tolva-bounces.timer
check "timer enabled" test -L "$wants"
check "timer every 5 minutes" grep -qx 'OnCalendar=\*:0/5' "$units/tolva-bounces.timer"
check "service as tolva" grep -qx 'User=tolva' "$units/tolva-bounces.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$units/tolva-bounces.service")
check "service runs take on the lists" sh -c "echo '$exec_start' |
    grep -q '/var/lib/tolva/lists .*/usr/bin/tolva-bounces take --db /var/lib/tolva/bounces/'"
check "cron job: the service's command, as tolva, only without systemd" sh -c "grep -v '^#' /etc/cron.d/tolva-receipt |
    grep -qxF '*/5 * * * * tolva [ -d /run/systemd/system ] || [ ! -d /var/lib/tolva/lists ] || $exec_start >/dev/null'"
if command -v systemd-analyze >/dev/null 2>&1; then
    check "systemd-analyze verify: timer and service" sh -c \
        "[ -z \"\$(systemd-analyze verify '$units/tolva-bounces.timer' 2>&1)\" ]"
fi

/usr/bin/tolva-bounces >/dev/null 2>"$t/err"
check "tolva-bounces: usage status 2" test $? -eq 2
check "tolva-bounces: usage line" grep -q '^tolva-bounces: usage: tolva-bounces list ' "$t/err"

# The usage line, status 100.
/usr/bin/tolva-receipt >/dev/null 2>"$t/err"
check "usage status 100" test $? -eq 100
check "usage line" grep -qx 'tolva-receipt: usage: tolva-receipt \[-dD\] dir' "$t/err"

# An addressed bounce on a pipe, as a transfer agent gives it, through the installed front
# end, which runs the handler itself; the bounce is stored byte for byte behind its fields.
l=$t/list
mkdir -p "$l/bounce"
echo lists.example.org >"$l/outhost"
echo list >"$l/outlocal"
echo list >"$l/inlocal"
printf 'From: MAILER-DAEMON@mx.example\nSubject: failure notice\n\njoe@example.net: no such user\n' \
    >"$t/msg"
cat "$t/msg" | /usr/libexec/tolva-receipt/tolva-receipt-pipe "$l" list '' \
    list-return-7-joe=example.net@lists.example.org >/dev/null 2>"$t/err"
check "front end status 0" test $? -eq 0
check "one line on standard error: the program's" sh -c "[ \"\$(wc -l <'$t/err')\" -eq 1 ] &&
    grep -qx 'tolva-receipt: info: joe@example.net: bounce 7: ' '$t/err'"
{
    printf 'joe@example.net\000%s\000Return-Path: <>\n' 7
    cat "$t/msg"
} >"$t/want"
check "one bounce stored" test "$(find "$l/bounce" -type f | wc -l)" -eq 1
check "stored bounce: fields, Return-Path and the message" sh -c "cmp '$t/want' '$l'/bounce/*"
# A receipt, the sender and recipient taken from the environment.
printf 'Subject: receipt\n\n' | SENDER=list-return-8-@lists.example.org \
    RECIPIENT=list-return-receipt@lists.example.org \
    /usr/libexec/tolva-receipt/tolva-receipt-pipe "$l" list >/dev/null 2>"$t/err"
check "receipt: front end status 0" test $? -eq 0
check "receipt: the recorder line" grep -qx 'tolva-receipt: info: list@lists.example.org: receipt 8: ' "$t/err"

dpkg -P tolva-receipt >"$t/dpkg.log" 2>&1
check "dpkg -P" test $? -eq 0
installed=
check "dpkg: not installed" sh -c "! dpkg-query -W -f='\${Status}' tolva-receipt 2>/dev/null |
    grep -q 'ok installed'"
left=$(while read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$t/owned")
[ -z "$left" ] || printf 'left behind:\n%s\n' "$left"
check "no file of the package left" test -z "$left" -a -s "$t/owned"
check "timer no longer enabled" test ! -e "$wants" -a ! -L "$wants"

echo "deb: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
