#!/bin/sh
# Known answers of check.awk: console logs written by hand (the records of init.sh, a few
# lines each), and for each set the exact report the checker must give. The controls lose
# nearly everything in every cut, so only these show a checker that misses some losses.
#
# usage: check_test.sh CHECK_AWK
set -u
check=$1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0

# boot N: standard input as the console log of boot N (console.N).
boot() {
    cat >"$tmp/console.$1"
}
# Detail lines may come in any order within their cut (the checker walks awk arrays):
# each line is keyed by its cut, then the lines are sorted.
normal() {
    awk '/^cut / { c = $2 + 0 } { printf "%d|%s\n", c, $0 }' | LC_ALL=C sort
}
# expect NAME: the checker's report on the boots so far is standard input, exactly.
expect() {
    normal >"$tmp/want"
    awk -f "$check" "$tmp"/console.* | normal >"$tmp/got"
    if cmp -s "$tmp/want" "$tmp/got"; then
        echo "ok: $1"
    else
        echo "FAIL: $1 (< got, > want):"
        diff "$tmp/got" "$tmp/want" | sed -n 's/^\([<>]\) [0-9]*|/\1 /p'
        failed=$((failed + 1))
    fi
    rm -f "$tmp"/console.*
}

# The last checked cut is checked by the listing of the last boot (the check boot), whose
# own deliveries are never counted. Kernel lines and carriage returns are noise.
boot 1 <<'EOF'
virtio_blk virtio0: [vda] 131072 512-byte logical blocks
PC L 0 .
PC LOOP .
PC E 1.1.0 bounce 100 a11 .
PC S 1.1 0 .
EOF
# This boot's console ends its lines with CR LF.
sed 's/$/\r/' <<'EOF' | boot 2
EXT4-fs (vda): recovery complete
PC F bounce d1.1 100 a11 .
PC L 1 .
PC LOOP .
PC E 2.1.0 bounce 200 a21 .
PC S 2.1 0 .
PC E 2.2.0 digest/bounce 300 a22 .
PC S 2.2 0 .
EOF
boot 3 <<'EOF'
PC F bounce d1.1 100 a11 .
PC F digest/bounce d2.2 300 a22 .
PC L 2 .
PC DONE .
PC E 3.1.0 bounce 400 a31 .
PC S 3.1 0 .
EOF
expect "a loss in the last checked cut" <<'EOF'
cut 1: runs=1 acknowledged=1 failed=0 lost=0 torn=0 returned=0
cut 2: runs=2 acknowledged=2 failed=0 lost=1 torn=0 returned=0
  lost: bounce 2.1.0 in bounce (md5 a21)
checked=2 acknowledged=3 lost=1 torn=0 returned=0 broken=0
EOF

# Emptying a directory forgets the bounces acknowledged in it before, and only those: the
# other directory's acknowledged bounce still counts, and so does one stored after.
boot 1 <<'EOF'
PC L 0 .
PC LOOP .
PC E 1.1.0 bounce 100 b11 .
PC S 1.1 0 .
PC E 1.2.0 digest/bounce 100 b12 .
PC S 1.2 0 .
PC X bounce .
PC E 1.3.0 bounce 100 b13 .
PC S 1.3 0 .
PC E 1.4.0 bounce 100 b14 .
PC S 1.4 0 .
EOF
boot 2 <<'EOF'
PC F bounce d1.3 100 b13 .
PC L 1 .
PC DONE .
EOF
expect "an emptied directory forgets only its own acknowledgements" <<'EOF'
cut 1: runs=4 acknowledged=4 failed=0 lost=2 torn=0 returned=0
  lost: bounce 1.2.0 in digest/bounce (md5 b12)
  lost: bounce 1.4.0 in bounce (md5 b14)
checked=1 acknowledged=4 lost=2 torn=0 returned=0 broken=0
EOF

# An acknowledged bounce kept through one cut and gone after the next is lost in that next
# cut, once, however many later boots miss it too. Failed runs are not acknowledged.
boot 1 <<'EOF'
PC L 0 .
PC LOOP .
PC E 1.1.0 bounce 100 c11 .
PC S 1.1 0 .
PC E 1.2.1 bounce 100 c12 .
PC S 1.2 111 .
PC M 1.2 tolva-receipt: fatal: unable to sync
EOF
boot 2 <<'EOF'
PC F bounce d1.1 100 c11 .
PC L 1 .
PC LOOP .
EOF
boot 3 <<'EOF'
PC L 0 .
PC LOOP .
EOF
boot 4 <<'EOF'
PC L 0 .
PC DONE .
EOF
expect "a file present at one boot and missing at the next" <<'EOF'
cut 1: runs=2 acknowledged=1 failed=1 lost=0 torn=0 returned=0
  run 1.2: tolva-receipt: fatal: unable to sync
cut 2: runs=0 acknowledged=0 failed=0 lost=1 torn=0 returned=0
  lost: bounce 1.1.0 in bounce (md5 c11)
cut 3: runs=0 acknowledged=0 failed=0 lost=0 torn=0 returned=0
checked=3 acknowledged=1 lost=1 torn=0 returned=0 broken=0
EOF

# A final name whose content no run announced for its directory, or of another size, is
# torn, once per name; an acknowledged bounce under a torn name is lost as well. A complete
# file of a run cut before its end is fine, a temporary name is not checked, and a record
# cut off by the power loss (no final " .") does not count.
boot 1 <<'EOF'
PC L 0 .
PC LOOP .
PC E 1.1.0 bounce 100 d11 .
PC S 1.1 0 .
PC E 1.2.1 bounce 50 d21 .
PC E 1.2.2 bounce 60 d22 .
PC S 1.2 0
EOF
boot 2 <<'EOF'
PC F bounce d1.1 0 d41d8 .
PC F bounce d1.2.1 50 d21 .
PC F bounce d1.2.2 30 d22 .
PC F bounce D1.3 10 d99 .
PC L 4 .
PC LOOP .
EOF
boot 3 <<'EOF'
PC F bounce d1.1 0 d41d8 .
PC F bounce d1.2.1 50 d21 .
PC F bounce d1.2.2 30 d22 .
PC F bounce D1.3 10 d99 .
PC L 4 .
PC DONE .
EOF
expect "torn files" <<'EOF'
cut 1: runs=1 acknowledged=1 failed=0 lost=1 torn=2 returned=0
  torn: bounce/d1.1 size 0 md5 d41d8
  torn: bounce/d1.2.2 size 30 md5 d22
  lost: bounce 1.1.0 in bounce (md5 d11)
cut 2: runs=0 acknowledged=0 failed=0 lost=0 torn=0 returned=0
checked=2 acknowledged=1 lost=1 torn=2 returned=0 broken=0
EOF

# A temporary name holding exactly an acknowledged bounce, although that bounce had been
# moved to its final name and then removed with its directory, has come back: returned, once
# per name, neither lost nor torn. A temporary file with part of an acknowledged bounce, or
# with all of one that was not acknowledged, is an ordinary leftover.
boot 1 <<'EOF'
PC L 0 .
PC LOOP .
PC E 1.1.0 bounce 100 e11 .
PC S 1.1 0 .
PC E 1.2.0 bounce 100 e12 .
PC S 1.2 0 .
PC X bounce .
PC E 1.3.0 bounce 100 e13 .
PC S 1.3 0 .
PC E 1.4.0 bounce 100 e14 .
PC S 1.4 111 .
PC E 1.5.0 bounce 100 e15 .
EOF
boot 2 <<'EOF'
PC F bounce D1.1 100 e11 .
PC F bounce D1.2 40 e12x .
PC F bounce d1.3 100 e13 .
PC F bounce D1.4 100 e14 .
PC F bounce D1.5 100 e15 .
PC L 5 .
PC LOOP .
EOF
boot 3 <<'EOF'
PC F bounce D1.1 100 e11 .
PC F bounce d1.3 100 e13 .
PC L 2 .
PC DONE .
EOF
expect "a temporary name come back with an acknowledged bounce" <<'EOF'
cut 1: runs=4 acknowledged=3 failed=1 lost=0 torn=0 returned=1
  returned: bounce/D1.1 holds bounce 1.1.0
cut 2: runs=0 acknowledged=0 failed=0 lost=0 torn=0 returned=0
checked=2 acknowledged=3 lost=0 torn=0 returned=1 broken=0
EOF

[ "$failed" = 0 ]
