#!/bin/sh
# The Debian package installs and removes cleanly: after dpkg -i the program, its manual and
# the Postfix adapter are in place and work together (a receipt through the installed adapter,
# the manual found and rendered by man); after dpkg -r nothing of the package is left.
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
    [ -z "$installed" ] || dpkg -r tolva-receipt >/dev/null 2>&1
    rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

check "package fields" sh -c "dpkg-deb -f '$deb' Package Section Maintainer Depends |
    grep -qx 'Section: mail' && dpkg-deb -f '$deb' Maintainer | grep -q '.'"
dpkg -i "$deb" >"$t/dpkg.log" 2>&1 && installed=1
check "dpkg -i" test -n "$installed"
check "dpkg -s: installed" sh -c "dpkg-query -W -f='\${Status}' tolva-receipt | grep -q 'ok installed'"
check "program in /usr/bin" test -x /usr/bin/tolva-receipt
check "manual in /usr/share/man/man1" test -r /usr/share/man/man1/tolva-receipt.1
check "front end in /usr/libexec/tolva-receipt" \
    test -x /usr/libexec/tolva-receipt/tolva-receipt-pipe
if command -v man >/dev/null 2>&1; then
    check "man finds the page" sh -c 'man -w tolva-receipt | grep -q /usr/share/man/man1/'
    # shellcheck disable=SC2016 # expanded by the inner shell
    check "man renders it without warnings" \
        sh -c '[ -z "$(MANWIDTH=80 man --warnings tolva-receipt 2>&1 >/dev/null)" ]'
fi

# The usage line, status 100.
/usr/bin/tolva-receipt >/dev/null 2>"$t/err"
check "usage status 100" test $? -eq 100
check "usage line" grep -qx 'tolva-receipt: usage: tolva-receipt \[-dD\] dir' "$t/err"

# A receipt through the installed front end, which finds the installed program.
l=$t/list
mkdir -p "$l/bounce"
echo host >"$l/outhost"
echo list >"$l/outlocal"
echo list >"$l/inlocal"
printf 'Subject: receipt\n\n' | /usr/libexec/tolva-receipt/tolva-receipt-pipe \
    "$l" list list-return-7-@host list-return-receipt@host >/dev/null 2>"$t/err"
check "front end runs the installed program" test $? -eq 0
check "front end passes the recorder line" grep -qx 'tolva-receipt: info: list@host: receipt 7: ' "$t/err"

dpkg -r tolva-receipt >"$t/dpkg.log" 2>&1
check "dpkg -r" test $? -eq 0
installed=
check "nothing left" sh -c '! [ -e /usr/bin/tolva-receipt ] && ! [ -e /usr/share/man/man1/tolva-receipt.1 ] &&
    ! [ -e /usr/libexec/tolva-receipt ] && ! [ -e /usr/share/doc/tolva-receipt ]'
check "dpkg -s: not installed" sh -c "! dpkg-query -W -f='\${Status}' tolva-receipt 2>/dev/null | grep -q 'ok installed'"

echo "deb: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
