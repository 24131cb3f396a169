#!/bin/sh
# The manual page renders without a warning from man (and, where groff is there, from groff
# with every warning on, through tbl when the page has a table, and left-aligned: it renders
# the same when every adjustment request is made "l"), and its NAME section parses for
# whatis. Exit 77 (skipped) without man.
#
# usage: man_test.sh PAGE

page=$1
[ -r "$page" ] || {
    echo "usage: $0 page" >&2
    exit 2
}
if ! command -v man >/dev/null 2>&1; then
    echo "SKIPPED: man is not installed (apt-get install man-db groff-base)"
    exit 77
fi

status=0
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$out" ]; then
    printf 'man --warnings -l %s:\n%s\n' "$page" "$out"
    status=1
fi
if command -v groff >/dev/null 2>&1; then
    tbl=
    ! grep -q '^\.TS' "$page" || tbl=-t
    out=$(groff $tbl -man -ww -z "$page" 2>&1)
    if [ -n "$out" ]; then
        printf 'groff %s -man -ww -z %s:\n%s\n' "$tbl" "$page" "$out"
        status=1
    fi
    as_is=$(groff $tbl -man -Tutf8 "$page" 2>/dev/null)
    left=$(printf '.rn ad tolva-test-ad\n.de ad\n.tolva-test-ad l\n..\n' |
        groff $tbl -man -Tutf8 - "$page" 2>/dev/null)
    if [ -z "$as_is" ] || [ "$as_is" != "$left" ]; then
        echo "groff -man -Tutf8 $page: not left-aligned throughout"
        status=1
    fi
fi
if command -v lexgrog >/dev/null 2>&1 && ! lexgrog "$page" >/dev/null 2>&1; then
    echo "lexgrog: no whatis entry in $page"
    status=1
fi
exit $status
