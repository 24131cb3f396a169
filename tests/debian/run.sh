#!/bin/bash
# Debian 13 or 12 as a new user meets it: a minimal root made with debootstrap (--variant=minbase)
# from the Debian mirror this machine's apt uses, and in it, as root in a chroot, the
# README's words alone: its prerequisites and clone command (the clone in a directory made
# with mktemp in /tmp), the example and the test command (which must leave /run and /tmp as
# it found them), the package section (build-dep, dpkg-buildpackage, install, lintian,
# hardening-check, purge) and the control-flow marks of the package's objects, then the
# package's install-delivery-purge test and the three agents' end-to-end tests with the
# release's own Postfix, Exim and OpenSMTPD, while another process writes in /tmp and /run;
# last, each agent installed for real in the root, set up, started and checked as the README
# says for a machine without systemd (tests/debian/agents.sh), in network and PID
# namespaces of its own. The commands are taken from README.md as written, not copied here.
#
# usage: run.sh [SUITE]   (SUITE: trixie, Debian 13, unless given; bookworm for Debian 12)
#
# Runs as root and needs debootstrap. The root is made in a directory of its own from
# mktemp (under TMPDIR, else /var/tmp) and removed at the end, its mounts (/proc, a /dev of
# its own, the root bound on itself so that it is a mount point as a machine's root is) are
# undone whatever ends the run. The chroot's /dev holds the usual device nodes and no
# /dev/log: nothing in it reaches the machine's log. The repository is cloned from this
# checkout's HEAD.
set -euo pipefail
suite=${1:-trixie}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
readme=$repo/README.md
start=$SECONDS

[ "$(id -u)" = 0 ] || { echo "$0: must run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "$0: debootstrap is not installed" >&2; exit 2; }

# The mirror of the machine's own Debian archive: the first URI of a source that serves the
# machine's release (one-line .list or deb822 .sources files).
mirror() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v s="$codename" '$1 == "deb" { u = ""; for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { u = $i; break }
                                               if (u != "" && $(i + 1) == s) print u }'
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk -v s="$codename" 'tolower($1) == "uris:" { u = $2 }
                                  tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == s) print u }
                                  /^$/ { u = "" }'
    } | grep -v security | head -n 1
}
url=$(mirror)
[ -n "$url" ] || { echo "$0: no Debian mirror found in apt's sources" >&2; exit 2; }

# shellcheck source=tests/debian/readme.sh
. "$here/readme.sh"
prerequisites=$(readme_block "$readme" "Set-up on a fresh machine" 1)
example=$(readme_block "$readme" "Set-up on a fresh machine" 2)
tests=$(readme_block "$readme" "Set-up on a fresh machine" 3)
package=$(readme_block "$readme" "Installing" 1)
package_checks=$(readme_block "$readme" "Installing" 2)
purge=$(readme_block "$readme" "Installing" 3)
for b in prerequisites example tests package package_checks purge; do
    [ -n "${!b}" ] || { echo "$0: no $b block in README.md" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tolva-debian-$suite.XXXXXX")
root=$work/root
writer=
cleanup() {
    local status=$?
    [ -z "$writer" ] || { kill "$writer" && wait "$writer"; } 2>/dev/null
    # With -n, as every mount of the stage: no note of it goes to the machine's /run/mount.
    if mountpoint -q "$root" 2>/dev/null || grep -qF " $root/" /proc/self/mountinfo; then
        umount -n -R "$root" 2>/dev/null || umount -n -R -l "$root" || status=1
    fi
    # Only once nothing is mounted below it: never through into the machine's /dev or /proc.
    if ! grep -qF " $root" /proc/self/mountinfo; then
        rm -rf --one-file-system "$work"
    else
        echo "$0: $root still has mounts; left in place" >&2
        status=1
    fi
    echo "== Debian $suite stage: $((SECONDS - start)) s, status $status"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

echo "== debootstrap --variant=minbase $suite from $url"
# debootstrap mounts /proc and /sys in the new root while it works: in a mount namespace of
# its own, with the mount table's notes in the work directory, so that none of it reaches the
# machine (a plain mount would make /run/mount there).
LIBMOUNT_UTAB=$work/utab unshare --mount --propagation private \
    debootstrap --variant=minbase "$suite" "$root" "$url" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
echo "   $((SECONDS - start)) s"

mount -n --bind "$root" "$root"
mount -n -t proc proc "$root/proc"
mount -n -t tmpfs -o mode=755,nosuid dev "$root/dev"
for n in null zero full random urandom tty; do
    touch "$root/dev/$n" && mount -n --bind "/dev/$n" "$root/dev/$n"
done
ln -s /proc/self/fd "$root/dev/fd"
ln -s fd/0 "$root/dev/stdin"
ln -s fd/1 "$root/dev/stdout"
ln -s fd/2 "$root/dev/stderr"
mkdir "$root/dev/pts" "$root/dev/shm"
mount -n -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -n -t tmpfs -o mode=1777 shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The repository, as a new user's clone source: this checkout's HEAD.
git clone -q --bare "$repo" "$root/srv/tolva-receipt.git"

# In the chroot: a root login's environment, no terminal, in a directory made with mktemp
# in /tmp, where the clone goes (as many users and scripts make one).
home=
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        REPOSITORY=/srv/tolva-receipt.git /bin/bash -euo pipefail -c "cd ${home:-/root} && $1"
}
step() {
    echo
    echo "== Debian $suite: $1 ($((SECONDS - start)) s)"
    printf '%s\n' "$2" | sed 's/^/   $ /'
    in_root "$2"
}

in_root 'apt-get update -q >/dev/null'
home=$(in_root 'mktemp -d')
step "README prerequisites and clone" "$prerequisites"
step "README example" "cd tolva-receipt && $example"
# The README's test command leaves the machine's /run and /tmp as it found them (the
# chroot's, which nothing else writes to), but for the checkout.
listing="find /run /tmp -path $home -prune -o -printf '%p %y %m %u:%g\n' | LC_ALL=C sort"
in_root "$listing" >"$work/run-tmp.before"
step "README test command" "cd tolva-receipt && $tests"
in_root "$listing" >"$work/run-tmp.after"
if ! diff "$work/run-tmp.before" "$work/run-tmp.after"; then
    echo "the README's test command changed /run or /tmp (< before, > after)" >&2
    exit 1
fi
echo "   /run and /tmp as before: $(wc -l <"$work/run-tmp.after") entries"
step "README package section" "cd tolva-receipt && $package"
step "README package checks" "cd tolva-receipt && $package_checks"
in_root 'cd tolva-receipt && tests/cf_marks.sh "obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"'
step "README purge" "cd tolva-receipt && $purge"

# The package's own test (install, a delivery through the installed front end, purge) and
# the agents' end-to-end tests, each under a /dev/log of its own, while another process
# writes in the machine's /tmp and /run all the while. A skipped agent fails.
(
    while :; do
        date +%s.%N >"$root/tmp/busy-writer" && date +%s.%N >"$root/run/busy-writer"
        sleep 0.1
    done
) &
writer=$!
step "package test" 'cd tolva-receipt && apt-get install -y -q --no-install-recommends iproute2 >/dev/null &&
    tests/devlog_guard.sh --allow sh tests/deb_test.sh ../tolva-receipt_*.deb'
in_root "cd tolva-receipt && rm -rf $home/stage && cmake --install build --prefix $home/stage >/dev/null"
for agent in postfix exim opensmtpd; do
    step "end to end under $agent" "cd tolva-receipt && { tests/$agent/e2e.sh $home/stage 2>&1 | tee $home/e2e.log; } &&
        ! grep -q '^SKIPPED' $home/e2e.log"
done
kill "$writer"
wait "$writer" 2>/dev/null || true
writer=

# Each agent as a user installs it: the package (the packages are downloaded first, as the
# namespaces have no network but their loopback) in a chroot whose agent nothing starts,
# whose port 25 is its own, and whose processes all end with it.
in_root 'dpkg -i tolva-receipt_*.deb >/dev/null'
for agent in postfix exim opensmtpd; do
    echo
    echo "== Debian $suite: $agent installed and started as the README says ($((SECONDS - start)) s)"
    case $agent in
        postfix) pkgs=postfix ;;
        exim) pkgs=exim4 ;;
        opensmtpd) pkgs="opensmtpd ca-certificates" ;;
    esac
    in_root "apt-get install -y -q --download-only --no-install-recommends $pkgs >/dev/null"
    unshare --mount --net --pid --fork --kill-child --propagation private \
        bash -c 'mount -n -t proc proc "$1/proc" && ip link set lo up && shift && exec "$@"' _ "$root" \
        chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -euo pipefail -c "cd $home/tolva-receipt && tests/debian/agents.sh $agent" </dev/null
done
in_root 'dpkg -P tolva-receipt >/dev/null'
echo
echo "== Debian $suite: all passed"
