#!/usr/bin/env bash
# CI's NFS stage: the real program and the truncating control side by side in two virtual
# machines. The real one must store every acknowledged bounce once and whole and exercise
# the same-file rule; the control must run through and lose bounces, or the test proves
# nothing. Installs what it needs with apt-get.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${TOLVA_NFS_SECONDS:-40}
pkgs=()
for p in qemu-system-x86 busybox-static; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || pkgs+=("$p")
done
apt-get update -q >/dev/null
if [ "${#pkgs[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${pkgs[@]}" >/dev/null
fi
out=$root/build-nfs
mkdir -p "$out"
start=$SECONDS
set +e
"$here/run.sh" --seconds "$seconds" >"$out/ci-real.log" 2>&1 &
real=$!
"$here/run.sh" --seconds "$seconds" --control >"$out/ci-control.log" 2>&1 &
control=$!
wait "$real"
real_status=$?
wait "$control"
control_status=$?
set -e
for run in real control; do
    echo "-- $run"
    cat "$out/ci-$run.log"
done
echo "-- NFS stage: $((SECONDS - start)) s"
if [ "$real_status" != 0 ]; then
    echo "nfs: the real program lost or tore bounces, or the test could not run" >&2
    exit 1
fi
last=$(tail -n 1 "$out/ci-control.log")
if [ "$control_status" != 1 ] ||
    ! [[ $last =~ ^nfs:\ clients\ 2,\ deliveries\ [0-9]+,\ acknowledged\ [0-9]+,\ lost\ [0-9]+,\ torn\ [0-9]+$ ]] ||
    [[ $last =~ lost\ 0,\ torn\ 0$ ]]; then
    echo "nfs: the control lost nothing or did not run through: the test proves nothing" >&2
    exit 1
fi
