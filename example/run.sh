#!/bin/sh
# Builds tolva-receipt and delivers the three kinds of arrival to a copy of the example list
# (a bounce report also as a notification, without and with the dsn file),
# the way a transfer agent would: the list directory as argument, the envelope in SENDER,
# LOCAL and DEFAULT, the message as a file on standard input. BUILD_DIR names the build
# directory, BUILD_JOBS the number of compile jobs (4 unless set).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tolva-receipt -j"${BUILD_JOBS:-4}" >/dev/null
prog=$build/tolva-receipt

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-example-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$here/list" "$work/news"
mkdir "$work/news/bounce"
list=$work/news

deliver() {
    # deliver TITLE SENDER LOCAL DEFAULT MESSAGE
    echo "== $1"
    echo "   SENDER=$2 LOCAL=$3 DEFAULT=$4"
    set +e
    env -i SENDER="$2" LOCAL="$3" DEFAULT="$4" "$prog" "$list" <"$here/messages/$5" 2>"$work/err"
    status=$?
    set -e
    sed 's/^/   printed: /' "$work/err"
    echo "   exit status: $status"
}

deliver "a delivery receipt" "news-return-42-@example.org" \
    "news-return-receipt" "receipt" receipt.eml
deliver "an addressed bounce" "MAILER-DAEMON@mx.example.net" \
    "news-return-123-joe=example.net" "123-joe=example.net" bounce.eml
deliver "a bounce report" "" "news-return-124-" "124-" report.eml
# A delivery status notification at the report address: trash without the control file
# dsn, read (carol failed; dave is only delayed) with it.
deliver "a notification, no dsn file" "" "news-return-125-" "125-" notification.eml
touch "$list/dsn"
deliver "the same notification, with the dsn file" "" "news-return-125-" "125-" notification.eml

echo "== stored in the bounce directory"
for f in "$list"/bounce/*; do
    [ -e "$f" ] || continue
    # A bounce file: address, NUL, message number, NUL, the Return-Path line, the bounce.
    addr=$(tr '\000' '\n' <"$f" | sed -n 1p)
    num=$(tr '\000' '\n' <"$f" | sed -n 2p)
    rpath=$(tr '\000' '\n' <"$f" | sed -n 3p)
    size=$(wc -c <"$f" | tr -d ' ')
    echo "   bounce/$(basename "$f") ($size bytes)"
    echo "      address: $addr"
    echo "      message: $num"
    echo "      $rpath"
done
