#!/bin/bash
# The agents' namespaces (isolate.sh) keep the machine as it is: inside, a write to the
# machine's files fails where it happens; the private views (/etc, /run, /tmp, /var and the
# work directory) take writes that never reach the machine; the checkout stays in view,
# read-only, wherever it lies: this one, and a checkout made below each of the places where
# sources are kept (below the private views too; /etc in a copy of its own), some with the
# work directory inside them.
# Exit 77 (skipped) where the namespaces cannot be made (not root, no unshare, no ip or
# hostname).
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
    expect refused "$ISO_KEEP/$probe"
    expect ok "/etc/$probe"
    expect ok "/run/$probe"
    expect ok "/tmp/$probe"
    expect ok "/var/$probe"
    expect ok "$ISO_WORK/$probe"
    if [ -f "$ISO_KEEP/$ISO_SEEN" ]; then
        echo "ok: the checkout in view"
    else
        echo "FAIL: the checkout not in view"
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
made=()
trap 'rm -rf "${made[@]}"' EXIT
status=0
repo=$(cd "$here/../.." && pwd)
base=$(mktemp -d /tmp/tolva-iso.XXXXXX) || exit 1
made+=("$base")

# try CHECKOUT WORK SEEN: one run with the checkout CHECKOUT (SEEN, a file in it, must be in
# view) and the work directory WORK.
try() {
    local keep=$1 work=$2 p
    echo "-- checkout $keep, work directory $work"
    mkdir -p "$work/top/usr" || exit 1
    ISO_PROBE=$probe ISO_KEEP=$keep ISO_SEEN=$3 iso_run "$work" bash "$0" || status=1
    for p in "/$probe" "$keep/$probe" "/etc/$probe" "/run/$probe" "/tmp/$probe" "/var/$probe"; do
        if [ -e "$p" ]; then
            echo "FAIL: $p reached the machine"
            rm -f "$p"
            status=1
        fi
    done
    if [ -e "$work/$probe" ]; then
        echo "ok: the work directory's file is there"
    else
        echo "FAIL: the work directory's file is missing"
        status=1
    fi
}

# A checkout below /etc, made in a mount namespace whose /etc is a copy of the machine's, so
# that nothing is made in the machine's /etc (which other agents' tests copy meanwhile).
if [ -n "${ISO_ETC:-}" ]; then
    mount -n --bind "$ISO_ETC" /etc && keep=$(mktemp -d /etc/tolva-iso.XXXXXX) &&
        echo checkout >"$keep/file" || exit 1
    try "$keep" "$base/work" file
    exit "$status"
fi

try "$repo" "$base/work" tests/mta/isolate_test.sh
if cp -a /etc "$base/etc"; then
    ISO_ETC=$base/etc unshare --mount --propagation private bash "$0" || status=1
else
    echo "FAIL: no copy of /etc"
    status=1
fi
# Where a checkout may lie, and whether the work directory is inside it.
while read -r place inside; do
    [ -d "$place" ] || continue
    keep=$(mktemp -d "$place/tolva-iso.XXXXXX") || exit 1
    made+=("$keep")
    echo checkout >"$keep/file"
    if [ "$inside" = inside ]; then work=$keep/build/work; else work=$base/work.${place//\//.}; fi
    try "$keep" "$work" file
done <<'PLACES'
/tmp        outside
/tmp        inside
/run        outside
/var/tmp    outside
/var/tmp    inside
/usr/local/src outside
/home       outside
/root       inside
/srv        outside
/opt        outside
PLACES
exit "$status"
