#!/bin/bash
# The agents' namespaces (isolate.sh) keep the machine as it is: inside, a write to the
# machine's files fails where it happens; the private views (/etc, /run, /tmp, /var and the
# work directory) take writes that never reach the machine; a checkout in /tmp stays in view,
# read-only. Exit 77 (skipped) where the namespaces cannot be made (not root, no unshare, no
# ip or hostname).
#
# usage: isolate_test.sh
set -u
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/mta/isolate.sh
. "$here/isolate.sh"

# The name of the files written, the same inside (where $$ is 1) and out.
probe=${ISO_PROBE:-tolva-iso-probe-$$}

if [ -n "${ISO_WORK:-}" ]; then
    # ---- inside --------------------------------------------------------------------------
    failed=0
    iso_setup iso.example.test "$ISO_WORK/top" 2>&1 || {
        echo "FAIL: iso_setup"
        exit 1
    }
    expect() { # expect ok|refused PATH: writing a new file at PATH
        local got=refused
        if (: >"$2") 2>/dev/null; then got=ok; fi
        if [ "$got" = "$1" ]; then
            echo "ok: $2: $got"
        else
            echo "FAIL: $2: $got, wanted $1"
            failed=1
        fi
    }
    expect refused "/$probe"
    expect refused "$ISO_ORIGIN/$probe"
    expect refused "$ISO_KEEP/$probe"
    expect ok "/etc/$probe"
    expect ok "/run/$probe"
    expect ok "/tmp/$probe"
    expect ok "/var/$probe"
    expect ok "$ISO_WORK/$probe"
    if [ "$(cat "$ISO_KEEP/file")" = checkout ]; then
        echo "ok: the checkout in /tmp in view"
    else
        echo "FAIL: the checkout in /tmp not in view"
        failed=1
    fi
    open=$(iso_writable)
    if [ -z "$open" ]; then
        echo "ok: nothing writable outside the private views"
    else
        echo "FAIL: writable outside the private views: $open"
        failed=1
    fi
    exit "$failed"
fi

# ---- outside -----------------------------------------------------------------------------
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v hostname >/dev/null ||
    ! iso_permitted; then
    echo "skipped: no private namespaces here (root, unshare, ip, hostname)"
    exit 77
fi
base=$(mktemp -d /tmp/tolva-iso.XXXXXX) || exit 1
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/checkout" "$base/work/top/usr" && echo checkout >"$base/checkout/file" || exit 1
# A directory of the machine outside every private view: this script's own.
ISO_PROBE=$probe ISO_ORIGIN=$here ISO_KEEP=$base/checkout iso_run "$base/work" bash "$0"
status=$?
for p in "/$probe" "$here/$probe" "$base/checkout/$probe" "/etc/$probe" "/run/$probe" \
    "/tmp/$probe" "/var/$probe"; do
    if [ -e "$p" ]; then
        echo "FAIL: $p reached the machine"
        rm -f "$p"
        status=1
    fi
done
if [ -e "$base/work/$probe" ]; then
    echo "ok: the work directory's file is there"
else
    echo "FAIL: the work directory's file is missing"
    status=1
fi
exit "$status"
