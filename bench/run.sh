#!/usr/bin/env bash
# Benchmark of tolva-receipt: start-up, the addressed bounce against a floor program,
# instruction counts, and growth with message size and report length.
# Usage: bench/run.sh            (see bench/README.md; BENCH_QUICK=1 for a short run)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
quick=${BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
    rounds=60 disk_rounds=10 size_rounds=3
else
    rounds=${BENCH_ROUNDS:-400} disk_rounds=${BENCH_DISK_ROUNDS:-40} size_rounds=${BENCH_SIZE_ROUNDS:-7}
fi
# Reports are cheap next to the large bounces, and the small ones are close to start-up
# alone: more rounds keep their medians steady.
para_rounds=$((size_rounds * 3))

# shellcheck source=bench/common.sh
. "$here/common.sh"

# --- build -------------------------------------------------------------------------------
bench_build
cc -O2 -Wall -static -o "$build/bench-floor" "$here/floor.c"
prog=$build/tolva-receipt
floor=$build/bench-floor
say "program: $prog"

# --- working directories -----------------------------------------------------------------
disk=$(mktemp -d "$build/bench-disk.XXXXXX")
shm=$(tmpfs_dir tolva-bench)
cleanup() { rm -rf "$disk" ${shm:+"$shm"}; }
trap cleanup EXIT
if [ -z "$shm" ]; then
    say "no tmpfs directory found (/dev/shm, \$TMPDIR): the tmpfs sections run on disk"
    shm=$(mktemp -d "$build/bench-shm.XXXXXX")
fi
say "disk directory: $(stat -f -c %T "$disk") ; tmpfs directory: $(stat -f -c %T "$shm")"

# A list directory for tolva-receipt under $1.
make_lists() {
    mkdir -p "$1/list/bounce" "$1/list/digest/bounce"
    printf 'host\n' >"$1/list/outhost"
    printf 'list\n' >"$1/list/outlocal"
    printf 'list\n' >"$1/list/inlocal"
}
make_lists "$shm"
make_lists "$disk"

# --- inputs ------------------------------------------------------------------------------
in=$shm/in
mkdir -p "$in"
# An addressed bounce of about $1 bytes into $2: a failure notice whose body returns the
# message as lines of $3 columns (default 76, as in an encoded attachment). No token header, so the token scan reads the whole message (worst case).
gen_bounce() {
    awk -v size="$1" -v width="${3:-76}" 'BEGIN {
        pool = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw"
        pool = pool pool
        h = "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-123-joe=host@host\n" \
            "Subject: failure notice\nDate: Tue, 1 Dec 2026 10:00:00 +0000\nMessage-ID: <b1@mx.example>\n" \
            "\nThe message below could not be delivered to joe@host: mailbox unavailable.\n\n"
        printf "%s", h; n = length(h)
        for (i = 0; n < size; i++) {
            l = substr(pool, i % 88 + 1, width); printf "%s\n", l; n += width + 1
        }
    }' >"$2"
}
# A bounce report: header, intro, $1 failure paragraphs of which the first $2 start with
# "<address>:" (recorded and stored) and the rest name their address without the brackets
# (read and skipped), then the closing paragraph and a short returned message.
gen_report() {
    awk -v n="$1" -v stored="$2" 'BEGIN {
        printf "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-123-@host\nSubject: failure notice\n\n"
        printf "Hi. This is the delivery agent at mx.example.\nThe message could not be delivered to the addresses below.\n\n"
        for (i = 1; i <= n; i++) {
            if (i <= stored) printf "<user%d@host.example>:\n", i
            else printf "user%d@host.example:\n", i
            printf "The mailbox does not exist (#5.1.1)\n\n"
        }
        printf "--- Below this line is a copy of the message.\n\n"
        printf "Return-Path: <list-return-123-@host>\nFrom: someone@host\nTo: list@host\nX-Tlauth: 0123456789abcdef\nSubject: a post\n\nHello.\n"
    }' >"$3"
}
# A bounce of $2 bytes for a report address with one failed recipient, filled with 76-column
# lines: $1 "report" is the paragraph form (intro, one "<address>:" paragraph, the closing
# paragraph, then the returned message), "notice" a delivery status notification (text,
# status part with one failed recipient among a delayed one, then the returned message as
# message/rfc822), both with the token in the returned message's header; "late" the same
# notification with the fill in its text part, before the status part, and no token header,
# so that the token scan and the notification reader both read the whole message.
gen_returned() {
    awk -v kind="$1" -v size="$2" 'BEGIN {
        pool = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw"
        pool = pool pool
        b = "--8F3A2C1D.1766570000/mx.example"
        returned = "Return-Path: <list-return-123-@host>\nFrom: someone@host\nTo: list@host\n" \
            (kind == "late" ? "" : "X-Tlauth: 0123456789abcdef\n") \
            "Subject: a post\nMIME-Version: 1.0\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
        status = b "\nContent-Description: Delivery report\nContent-Type: message/delivery-status\n\n" \
            "Reporting-MTA: dns; mx.example\nArrival-Date: Tue, 1 Dec 2026 10:00:00 +0000\n\n" \
            "Final-Recipient: rfc822; user1@host.example\nOriginal-Recipient: rfc822;user1@host.example\n" \
            "Action: failed\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 5.1.1 no such user\n\n" \
            "Final-Recipient: rfc822; user2@host.example\nAction: delayed\nStatus: 4.4.1\n\n" \
            b "\nContent-Description: Undelivered Message\nContent-Type: message/rfc822\n\n"
        if (kind == "report") {
            h = "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-123-@host\nSubject: failure notice\n\n" \
                "Hi. This is the delivery agent at mx.example.\nThe message could not be delivered to the addresses below.\n\n" \
                "<user1@host.example>:\nThe mailbox does not exist (#5.1.1)\n\n" \
                "--- Below this line is a copy of the message.\n\n" returned
            t = ""
        } else {
            h = "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example (Mail Delivery System)\nTo: list-return-123-@host\n" \
                "Subject: Undelivered Mail Returned to Sender\nAuto-Submitted: auto-replied\nMIME-Version: 1.0\n" \
                "Content-Type: multipart/report; report-type=delivery-status;\n\tboundary=\"" substr(b, 3) "\"\n" \
                "Content-Transfer-Encoding: 8bit\n\nThis is a MIME-encapsulated message.\n\n" \
                b "\nContent-Description: Notification\nContent-Type: text/plain; charset=us-ascii\n\n" \
                "This is the mail system at host mx.example.\n\nThe message could not be delivered.\n\n"
            if (kind == "late") {
                t = status returned "Hello.\n\n" b "--\n"
            } else {
                h = h status returned
                t = "\n" b "--\n"
            }
        }
        printf "%s", h; n = length(h) + length(t)
        for (i = 0; n < size; i++) {
            l = substr(pool, i % 88 + 1, 76); printf "%s\n", l; n += 77
        }
        printf "%s", t
    }' >"$3"
}
printf 'Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nTo: list-return-receipt@host\nSubject: delivery receipt\nX-Tlauth: 0123456789abcdef\nDate: Tue, 1 Dec 2026 10:00:00 +0000\n\nYour message was delivered.\n' >"$in/receipt"
gen_bounce 4096 "$in/b4k"
gen_bounce 1048576 "$in/b1m"
gen_bounce 1048576 "$in/b1m60" 60
gen_bounce 8388608 "$in/b8m"
gen_bounce 67108864 "$in/b64m"
gen_report 1 1 "$in/r1"
gen_report 200 1 "$in/r200"
gen_report 200 200 "$in/r200s"
gen_report 2000 1 "$in/r2000"
gen_report 10 1 "$in/r10"
gen_report 1000 1 "$in/r1000"
gen_report 100000 1 "$in/r100000"
gen_returned report 1048576 "$in/rr1m"
gen_returned notice 1048576 "$in/dsn1m"
gen_returned late 1048576 "$in/dsn1m_late"
say "inputs: receipt $(stat -c %s "$in/receipt") B, bounce $(stat -c %s "$in/b4k") B / 1 MiB / 8 MiB / 64 MiB, reports of 1, 200, 10, 1000, 100000 paragraphs ($(stat -c %s "$in/r100000") B)"

# Driver commands. $1: base directory (tmpfs or disk); $2: input file.
env_receipt=(-e SENDER=list-return-123@host -e LOCAL=list-return-receipt -e DEFAULT=receipt)
env_trash=(-e SENDER=joe@host -e LOCAL=list-return- -e DEFAULT=)
env_bounce=(-e SENDER= -e LOCAL=list-return-123-joe=host -e DEFAULT=123-joe=host)
env_report=(-e SENDER= -e LOCAL=list-return-123- -e DEFAULT=123-)
cmd_true() { printf '%s\0' -p /bin/true -- /bin/true; }
cmd_receipt() { printf '%s\0' -p receipt -i "$in/receipt" "${env_receipt[@]}" -- "$prog" "$1/list"; }
cmd_trash() { printf '%s\0' -p trash -i "$in/receipt" "${env_trash[@]}" -- "$prog" "$1/list"; }
cmd_bounce() { printf '%s\0' -p "${3:-bounce}" -i "$2" -c "$1/list/bounce" -f 1 "${env_bounce[@]}" -- "$prog" "$1/list"; }
cmd_floor() { printf '%s\0' -p floor -i "$2" -c "$1/list/bounce" -f 1 -- "$floor" "$1/list/bounce"; }
cmd_report() { printf '%s\0' -p "$3" -i "$2" -c "$1/list/bounce" -f "${4:-1}" "${env_report[@]}" -- "$prog" "$1/list"; }

results=$shm/results
: >"$results"
# run TITLE ROUNDS WARMUP COMMAND-FUNCTION-CALLS...; each call is one word "fn arg arg".
run() {
    local title=$1 n=$2 w=$3
    shift 3
    local args=() call
    for call in "$@"; do
        [ ${#args[@]} -gt 0 ] && args+=("::")
        local -a parts
        read -r -a parts <<<"$call"
        while IFS= read -r -d '' a; do args+=("$a"); done < <("${parts[@]}")
    done
    "$driver" -n "$n" -w "$w" -t "$title" "${args[@]}" | tee -a "$results" | grep -v '^RESULT'
}

cleanup() { rm -rf "$disk" ${shm:+"$shm"}; }

# --- 1. start-up -------------------------------------------------------------------------
section "1. start-up: receipt, trash and addressed-bounce paths against /bin/true (tmpfs, $rounds rounds)"
run startup "$rounds" 20 "cmd_true" "cmd_receipt $shm" "cmd_trash $shm" "cmd_bounce $shm $in/b4k"

# --- 2. addressed bounce against the floor -----------------------------------------------
section "2a. addressed bounce of 4 KiB on tmpfs against the floor ($rounds rounds)"
run tmpfs "$rounds" 20 "cmd_floor $shm $in/b4k" "cmd_bounce $shm $in/b4k"

section "2b. addressed bounce of 4 KiB on disk ($(stat -f -c %T "$disk")) against the floor ($disk_rounds rounds)"
run disk "$disk_rounds" 3 "cmd_floor $disk $in/b4k" "cmd_bounce $disk $in/b4k"

# --- 3. instruction counts ---------------------------------------------------------------
section "3. user-space instructions (valgrind --tool=callgrind)"
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1
# cg NAME INPUT-OR-"" ENV... -- ARGV...: prints the total instruction count.
cg() {
    local name=$1 input=$2
    shift 2
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    local out=$shm/cg.$name
    rm -rf "$shm/list/bounce"/* 2>/dev/null || true
    env -i "${envs[@]}" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" \
        <"${input:-/dev/null}" >/dev/null 2>"$out.log" || true
    awk '/^summary:|^totals:/ { print $2; exit }' "$out"
}
# cg_main NAME: instructions inside main (inclusive), from the profile of NAME.
cg_main() {
    callgrind_annotate --inclusive=yes "$shm/cg.$1" 2>/dev/null |
        awk '/[ :]main( |$)/ { gsub(",", "", $1); print $1; exit }'
}
if [ "$have_valgrind" = 1 ]; then
    e_receipt=(SENDER=list-return-123@host LOCAL=list-return-receipt DEFAULT=receipt)
    e_bounce=(SENDER= LOCAL=list-return-123-joe=host DEFAULT=123-joe=host)
    e_report=(SENDER= LOCAL=list-return-123- DEFAULT=123-)
    i_true=$(cg true "" -- /bin/true)
    i_receipt=$(cg receipt "$in/receipt" "${e_receipt[@]}" -- "$prog" "$shm/list")
    i_b4k=$(cg b4k "$in/b4k" "${e_bounce[@]}" -- "$prog" "$shm/list")
    i_b1m=$(cg b1m "$in/b1m" "${e_bounce[@]}" -- "$prog" "$shm/list")
    i_b1m60=$(cg b1m60 "$in/b1m60" "${e_bounce[@]}" -- "$prog" "$shm/list")
    i_r1=$(cg r1 "$in/r1" "${e_report[@]}" -- "$prog" "$shm/list")
    i_r200=$(cg r200 "$in/r200" "${e_report[@]}" -- "$prog" "$shm/list")
    i_r200s=$(cg r200s "$in/r200s" "${e_report[@]}" -- "$prog" "$shm/list")
    i_r2000=$(cg r2000 "$in/r2000" "${e_report[@]}" -- "$prog" "$shm/list")
    i_r100000=$(cg r100000 "$in/r100000" "${e_report[@]}" -- "$prog" "$shm/list")
    i_b8m=$(cg b8m "$in/b8m" "${e_bounce[@]}" -- "$prog" "$shm/list")
    i_rr1m=$(cg rr1m "$in/rr1m" "${e_report[@]}" -- "$prog" "$shm/list")
    i_dsn1m_off=$(cg dsn1m_off "$in/dsn1m" "${e_report[@]}" -- "$prog" "$shm/list")
    : >"$shm/list/dsn"
    i_dsn1m=$(cg dsn1m "$in/dsn1m" "${e_report[@]}" -- "$prog" "$shm/list")
    i_dsn1m_late=$(cg dsn1m_late "$in/dsn1m_late" "${e_report[@]}" -- "$prog" "$shm/list")
    rm -f "$shm/list/dsn"
    m_receipt=$(cg_main receipt)
    s_b1m=$(stat -c %s "$in/b1m")
    s_b4k=$(stat -c %s "$in/b4k")
    printf '  %-52s %12s\n' "run" "instructions"
    printf '  %-52s %12s\n' "/bin/true (dynamically linked)" "$i_true"
    printf '  %-52s %12s\n' "receipt" "$i_receipt"
    printf '  %-52s %12s\n' "  of which before main (start-up)" "$((i_receipt - ${m_receipt:-0}))"
    printf '  %-52s %12s\n' "addressed bounce, 4 KiB" "$i_b4k"
    printf '  %-52s %12s\n' "addressed bounce, 1 MiB (76-column lines)" "$i_b1m"
    printf '  %-52s %12s\n' "addressed bounce, 1 MiB (60-column lines)" "$i_b1m60"
    printf '  %-52s %12s\n' "report, 1 failure paragraph (stored)" "$i_r1"
    printf '  %-52s %12s\n' "report, 200 paragraphs (1 stored, 199 skipped)" "$i_r200"
    printf '  %-52s %12s\n' "report, 200 <address> paragraphs (cap: 50 stored)" "$i_r200s"
    printf '  %-52s %12s\n' "report, 2000 paragraphs (1 stored, 1999 skipped)" "$i_r2000"
    printf '  %-52s %12s\n' "report, 100000 paragraphs (1 stored, the rest skipped)" "$i_r100000"
    printf '  %-52s %12s\n' "addressed bounce, 8 MiB (76-column lines)" "$i_b8m"
    printf '  %-52s %12s\n' "report, 1 MiB (1 failure stored, returned message)" "$i_rr1m"
    printf '  %-52s %12s\n' "notification, 1 MiB, no dsn file (trash)" "$i_dsn1m_off"
    printf '  %-52s %12s\n' "notification, 1 MiB, dsn file (1 failure stored)" "$i_dsn1m"
    printf '  %-52s %12s\n' "  the same, status part after 1 MiB, no token" "$i_dsn1m_late"
    ipb=$(awk -v i="$i_b1m" -v s="$s_b1m" 'BEGIN { printf "%.2f", i / s }')
    mpb=$(awk -v a="$i_b1m" -v b="$i_b4k" -v s="$s_b1m" -v t="$s_b4k" 'BEGIN { printf "%.2f", (a - b) / (s - t) }')
    ppp=$(awk -v a="$i_r200" -v b="$i_r1" 'BEGIN { printf "%.0f", (a - b) / 199 }')
    ipb60=$(awk -v i="$i_b1m60" -v s="$(stat -c %s "$in/b1m60")" 'BEGIN { printf "%.2f", i / s }')
    say "  1 MiB bounce: $ipb instructions per byte in all ($ipb60 with 60-column lines); $mpb per byte added between 4 KiB and 1 MiB"
    ppp2=$(awk -v a="$i_r2000" -v b="$i_r200" 'BEGIN { printf "%.0f", (a - b) / 1800 }')
    ppp3=$(awk -v a="$i_r100000" -v b="$i_r2000" 'BEGIN { printf "%.0f", (a - b) / 98000 }')
    mpb8=$(awk -v a="$i_b8m" -v b="$i_b1m" -v s="$(stat -c %s "$in/b8m")" -v t="$s_b1m" 'BEGIN { printf "%.2f", (a - b) / (s - t) }')
    say "  report: instructions per skipped paragraph: $ppp from 1 to 200 paragraphs, $ppp2 from 200 to 2000, $ppp3 from 2000 to 100000"
    say "  bounce: $mpb instructions per byte added from 4 KiB to 1 MiB, $mpb8 from 1 MiB to 8 MiB"
    s_rr1m=$(stat -c %s "$in/rr1m")
    s_dsn1m=$(stat -c %s "$in/dsn1m")
    rpb=$(awk -v i="$i_rr1m" -v s="$s_rr1m" 'BEGIN { printf "%.2f", i / s }')
    dpb_off=$(awk -v i="$i_dsn1m_off" -v s="$s_dsn1m" 'BEGIN { printf "%.2f", i / s }')
    dpb=$(awk -v i="$i_dsn1m" -v s="$s_dsn1m" 'BEGIN { printf "%.2f", i / s }')
    dpb_late=$(awk -v i="$i_dsn1m_late" -v s="$(stat -c %s "$in/dsn1m_late")" 'BEGIN { printf "%.2f", i / s }')
    say "  1 MiB report: $rpb instructions per byte; 1 MiB notification: $dpb with the dsn file ($dpb_off without it, trash), $dpb_late with its status part at the end and no token"
else
    say "  valgrind not found: instruction counts skipped"
fi

# --- 4. growth ---------------------------------------------------------------------------
section "4a. addressed bounces of 1, 8 and 64 MiB on tmpfs ($size_rounds rounds)"
run size "$size_rounds" 1 "cmd_bounce $shm $in/b1m 1MiB" "cmd_bounce $shm $in/b8m 8MiB" \
    "cmd_bounce $shm $in/b64m 64MiB"
section "4b. reports of 10, 1000 and 100000 paragraphs on tmpfs ($para_rounds rounds; one stored, the rest skipped)"
run paras "$para_rounds" 2 "cmd_report $shm $in/r10 10" "cmd_report $shm $in/r1000 1000" \
    "cmd_report $shm $in/r100000 100000"
# growth TITLE A B C SA SB SC: from A to B to C (sizes SA, SB, SC), the growth of CPU time
# beyond the smallest run against the growth of the size, so that the fixed start-up cancels
# out: 1.00 is linear.
growth() {
    local ca cb cc
    ca=$(get "$1" "$2" cpu) cb=$(get "$1" "$3" cpu) cc=$(get "$1" "$4" cpu)
    awk -v a="$ca" -v b="$cb" -v c="$cc" -v sa="$5" -v sb="$6" -v sc="$7" -v na="$2" -v nb="$3" -v nc="$4" 'BEGIN {
        printf "  cpu %s -> %s: x%.2f for size x%.0f; %s -> %s: x%.2f for size x%.0f\n", na, nb, b / a, sb / sa, nb, nc, c / b, sc / sb
        printf "  cpu beyond %s, %s -> %s: x%.2f for added size x%.2f; linearity %.3f\n", na, nb, nc, (c - a) / (b - a), (sc - sa) / (sb - sa), ((c - a) / (b - a)) / ((sc - sa) / (sb - sa))
    }'
}
linearity() {
    awk -v a="$(get "$1" "$2" cpu)" -v b="$(get "$1" "$3" cpu)" -v c="$(get "$1" "$4" cpu)" -v sa="$5" -v sb="$6" -v sc="$7" \
        'BEGIN { if (b > a) printf "%.3f", ((c - a) / (b - a)) / ((sc - sa) / (sb - sa)); else print "n/a" }'
}
say "  growth:"
growth size 1MiB 8MiB 64MiB 1 8 64
growth paras 10 1000 100000 10 1000 100000
say "  rss 1 -> 8 -> 64 MiB: $(get size 1MiB rss) -> $(get size 8MiB rss) -> $(get size 64MiB rss) KiB; 10 -> 1000 -> 100000 paragraphs: $(get paras 10 rss) -> $(get paras 1000 rss) -> $(get paras 100000 rss) KiB"
s_b64m=$(stat -c %s "$in/b64m")
rss64=$(get size 64MiB rss)
say "  64 MiB bounce: peak resident memory $(awk -v r="$rss64" -v s="$s_b64m" 'BEGIN { printf "%.3f", r * 1024 / s }') times the message size"

# --- goals -------------------------------------------------------------------------------
section "goals"
goal "receipt wall time / /bin/true" "$(ratio "$(get startup receipt wall)" "$(get startup /bin/true wall)")" 0.9
goal "tmpfs bounce CPU / floor CPU" "$(ratio "$(get tmpfs bounce cpu)" "$(get tmpfs floor cpu)")" 1.3
if [ "$have_valgrind" = 1 ]; then
    goal "instructions per byte, 1 MiB bounce" "$ipb" 4
    goal "instructions per byte, 1 MiB bounce of 60-column lines" "$ipb60" 4
    goal "instructions per byte, 1 MiB notification, dsn" "$dpb_late" 4
fi
# Linear: the CPU time added from the middle size to the largest, against the time added
# from the smallest to the middle one, in proportion to the sizes (1.00 is linear).
goal "linearity of cpu, bounces of 1, 8, 64 MiB" "$(linearity size 1MiB 8MiB 64MiB 1 8 64)" 1.25
# For reports the time added from 10 to 1000 paragraphs is small next to the noise of
# start-up, so the instruction counts (exact) judge it: the cost of a paragraph from 2000 to
# 100000 paragraphs against that from 1 to 200.
if [ "$have_valgrind" = 1 ]; then
    goal "linearity of instructions, reports up to 100000 paragraphs" "$(ratio "$ppp3" "$ppp")" 1.25
else
    goal "linearity of cpu, reports of 10, 1000, 100000 paragraphs" "$(linearity paras 10 1000 100000 10 1000 100000)" 1.25
fi
goal "64 MiB bounce peak RSS / message size" "$(awk -v r="$rss64" -v s="$s_b64m" 'BEGIN { printf "%.3f", r * 1024 / s }')" 1.3
say "  $fails goal(s) not met"
