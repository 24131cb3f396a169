#!/bin/sh
# Known answers of check.awk: records written by hand, each with the exact line and status
# the checker must give. The controls show that it finds losses; only these show that it
# finds each kind of fault, and in the right round.
#
# usage: check_test.sh CHECK_AWK
set -u
check=$1
failed=0
# case NAME STATUS LINE: the checker on standard input ends with STATUS and prints LINE.
case_is() {
    got=$(awk -f "$check")
    st=$?
    if [ "$st" = "$2" ] && [ "$got" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1: got status $st, \"$got\"; want $2, \"$3\""
        failed=$((failed + 1))
    fi
}
line() {
    echo "runs $1, acknowledged $2, failed $3, lost $4, torn $5, duplicated $6, wrongly $7, temporary $8"
}
# Two runs in round 1, both stored; a failed one in round 2 left its temporary file.
case_is "all stored" 0 "$(line 3 2 1 0 0 0 0 1)" <<'R'
E 1 c1x1 aaaa
E 1 c1x2 bbbb
E 2 c1x1 aaaa
S 1 c1x1 0
S 1 c1x2 0
S 2 c1x1 111
F 1 d5.1 aaaa
F 1 d6.1 bbbb
F 2 D5.1 aaaa
R
# The same bounce in round 2 is not round 1's: a content is looked for in its own round.
case_is "lost, though another round holds the same bytes" 1 "$(line 2 2 0 1 0 0 0 0)" <<'R'
E 1 c1x1 aaaa
E 2 c1x1 aaaa
S 1 c1x1 0
S 2 c1x1 0
F 2 d5.1 aaaa
R
case_is "torn: a final name holding no run's bounce" 1 "$(line 1 1 0 1 1 0 0 0)" <<'R'
E 1 c1x1 aaaa
S 1 c1x1 0
F 1 d5.1 cccc
R
case_is "duplicated" 1 "$(line 1 1 0 0 0 1 0 0)" <<'R'
E 1 c1x1 aaaa
S 1 c1x1 0
F 1 d5.1 aaaa
F 1 d6.1 aaaa
R
# A failed run's bounce under a final name (another run's acknowledgement took its file).
case_is "a failed run's bounce stored" 1 "$(line 2 1 1 1 0 0 1 0)" <<'R'
E 1 c1x1 aaaa
E 1 c1x2 bbbb
S 1 c1x1 0
S 1 c1x2 111
F 1 d5.1 bbbb
R
# A temporary file is never taken for a final one, whatever it holds.
case_is "a temporary file is not a stored bounce" 1 "$(line 1 1 0 1 0 0 0 1)" <<'R'
E 1 c1x1 aaaa
S 1 c1x1 0
F 1 D5.1 aaaa
R
[ $failed = 0 ]
