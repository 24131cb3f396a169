#!/usr/bin/env bash
# Benchmark of the bounce reader: instructions per message over a corpus of real bounces,
# with the control file dsn and without it; the worst case of 64 MiB in instructions per
# byte, and through the front end in wall time; the share of the corpus's failed recipients
# still recorded with each family's own recognizers switched off.
# Usage: bench/notice.sh   (see bench/README.md; the corpus is tests/bounces of the
# repository, or where TOLVA_BOUNCES says; BENCH_QUICK=1 for fewer rounds)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
corpus=${TOLVA_BOUNCES:-$repo/tests/bounces}
rounds=${BENCH_PIPE_ROUNDS:-7}
[ "${BENCH_QUICK:-0}" = 1 ] && rounds=3

# shellcheck source=bench/common.sh
. "$here/common.sh"

command -v valgrind >/dev/null || { say "valgrind not found: nothing to measure"; exit 1; }
bench_build tolva-receipt tolva-receipt-pipe
prog=$build/tolva-receipt
pipe=$build/tolva-receipt-pipe

work=$(tmpfs_dir tolva-bench-notice)
[ -n "$work" ] || work=$(mktemp -d "$build/bench-notice.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "work directory: $(stat -f -c %T "$work")"

# A list directory at $1.
make_list() {
    mkdir -p "$1/bounce" "$1/digest/bounce"
    printf 'host\n' >"$1/outhost"
    printf 'list\n' >"$1/outlocal"
    printf 'list\n' >"$1/inlocal"
}

# count OUT LIST INPUT ENV...: the user-space instructions of one run (callgrind), into OUT.
count() {
    local out=$1 list=$2 input=$3
    shift 3
    rm -rf "$list/bounce"/* 2>/dev/null || true
    env -i "$@" valgrind --tool=callgrind --callgrind-out-file="$out.cg" "$prog" "$list" \
        <"$input" >/dev/null 2>"$out.log" || true
    awk '/^summary:|^totals:/ { print $2; exit }' "$out.cg" >"$out"
    rm -f "$out.cg"
}

# --- 1. the corpus -------------------------------------------------------------------------
section "1. the corpus of real bounces at the report address (list-return-1-), callgrind"
report_env=(SENDER= LOCAL=list-return-1- DEFAULT=1-)
if [ -d "$corpus/messages" ]; then
    mkdir -p "$work/corpus"
    # One list per message and per setting, so that the bounce cap never interferes; the
    # runs go side by side, one per CPU.
    one() {
        local f=$1 name
        name=$(basename "$f")
        make_list "$work/corpus/$name.off"
        make_list "$work/corpus/$name.on"
        : >"$work/corpus/$name.on/dsn"
        count "$work/corpus/$name.n0" "$work/corpus/$name.off" "$f" "${report_env[@]}"
        count "$work/corpus/$name.n1" "$work/corpus/$name.on" "$f" "${report_env[@]}"
        printf '%s %s %s %s\n' "$name" "$(stat -c %s "$f")" "$(cat "$work/corpus/$name.n0")" \
            "$(cat "$work/corpus/$name.n1")" >"$work/corpus/$name.row"
    }
    export -f one count make_list
    export work prog
    export report_env_s="${report_env[*]}"
    find "$corpus/messages" -name '*.eml' -print0 | sort -z |
        xargs -0 -P "$(nproc)" -I{} bash -c 'report_env=($report_env_s); one "$1"' _ {}
    cat "$work/corpus"/*.row >"$work/corpus.rows"
    awk '{ n++; b += $2; off += $3; on += $4; d = $4 - $3; if (d > max) { max = d; worst = $1 } }
         END {
             printf "  %-44s %14s %14s\n", "messages " n " (" b " bytes)", "without dsn", "with dsn"
             printf "  %-44s %14.0f %14.0f\n", "mean instructions per message", off / n, on / n
             printf "  %-44s %14.2f %14.2f\n", "instructions per byte, all messages", off / b, on / b
             printf "  the reader adds %.0f instructions per message on average; most to %s (%d)\n",
                 (on - off) / n, worst, max
         }' "$work/corpus.rows"
else
    say "  no corpus at $corpus: skipped"
fi

# --- 2. the worst case ---------------------------------------------------------------------
# A notification of about $1 bytes into $2 whose text part holds nearly all of it, before the
# status part (one failure) and the returned message's header; no token, so the token scan
# and the reader both go through the whole message. $3: the column count of its lines.
gen_late() {
    awk -v size="$1" -v width="${3:-76}" 'BEGIN {
        pool = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw"
        pool = pool pool
        b = "--8F3A2C1D.1766570000/mx.example"
        h = "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example (Mail Delivery System)\nTo: list-return-123-@host\n" \
            "Subject: Undelivered Mail Returned to Sender\nAuto-Submitted: auto-replied\nMIME-Version: 1.0\n" \
            "Content-Type: multipart/report; report-type=delivery-status;\n\tboundary=\"" substr(b, 3) "\"\n\n" \
            "This is a MIME-encapsulated message.\n\n" \
            b "\nContent-Description: Notification\nContent-Type: text/plain; charset=us-ascii\n\n"
        t = b "\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example\n\n" \
            "Final-Recipient: rfc822; user1@host.example\nOriginal-Recipient: rfc822;user1@host.example\n" \
            "Action: failed\nStatus: 5.1.1\n\n" \
            b "\nContent-Type: text/rfc822-headers\n\nFrom: someone@host\nSubject: a post\n\n" b "--\n"
        printf "%s", h; n = length(h) + length(t)
        for (i = 0; n < size; i++) {
            l = substr(pool, i % 88 + 1, width); printf "%s\n", l; n += width + 1
        }
        printf "%s", t
    }' >"$2"
}
# A message of about $1 bytes into $2 whose header is nearly all of it, in short lines that
# begin as the fields the reader looks for do ("X-A: b"), then a Postfix text: every header
# look of the reader and of the front end goes through it.
gen_headers() {
    awk -v size="$1" 'BEGIN {
        h = "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nSubject: Undelivered Mail Returned to Sender\n"
        t = "\nThis is the mail system at host mx.example.\n\n<user1@host.example>: host said: 550 5.1.1 unknown\n"
        printf "%s", h; n = length(h) + length(t)
        for (i = 0; n < size; i++) { printf "X-A%d: b\n", i % 10; n += 8 }
        printf "%s", t
    }' >"$2"
}
# A message of about $1 bytes into $2: the old Sendmail transcript under a header of 1 MiB
# without a To field, the transcript's "5xx <address>..." lines filling the rest.
gen_transcript() {
    awk -v size="$1" 'BEGIN {
        printf "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example\nSubject: Returned mail: User unknown\n"
        n = 100
        for (i = 0; n < 1048576; i++) {
            l = "Received: from relay" i % 97 ".example by mx.example; Thu, 1 Jan 2026\n"
            printf "%s", l; n += length(l)
        }
        printf "\n   ----- Transcript of session follows -----\n"
        for (i = 0; n < size; i++) {
            l = "550 <user" i "@host.example>... User unknown\n"; printf "%s", l; n += length(l)
        }
    }' >"$2"
}
section "2. the worst case: 64 MiB, the status part after the text, no token (callgrind)"
in=$work/in
mkdir -p "$in"
gen_late 67108864 "$in/late64m"
gen_late 67108864 "$in/late64m60" 60
s64=$(stat -c %s "$in/late64m")
s64b=$(stat -c %s "$in/late64m60")
make_list "$work/w"
: >"$work/w/dsn"
addressed_env=(SENDER= LOCAL=list-return-1-joe=host DEFAULT=1-joe=host)
count "$work/i.report" "$work/w" "$in/late64m" "${report_env[@]}"
count "$work/i.report60" "$work/w" "$in/late64m60" "${report_env[@]}"
count "$work/i.addressed" "$work/w" "$in/late64m" "${addressed_env[@]}"
gen_headers 67108864 "$in/headers64m"
gen_transcript 67108864 "$in/transcript64m"
sh64=$(stat -c %s "$in/headers64m")
st64=$(stat -c %s "$in/transcript64m")
count "$work/i.headers" "$work/w" "$in/headers64m" "${addressed_env[@]}"
count "$work/i.transcript" "$work/w" "$in/transcript64m" "${addressed_env[@]}"
ipb() { awk -v i="$(cat "$1")" -v s="$2" 'BEGIN { printf "%.2f", i / s }'; }
ipb_report=$(ipb "$work/i.report" "$s64")
ipb_report60=$(ipb "$work/i.report60" "$s64b")
ipb_addressed=$(ipb "$work/i.addressed" "$s64")
say "  report address, dsn, 1 failure stored:          $(cat "$work/i.report") instructions, $ipb_report per byte"
say "  the same with 60-column lines:                  $(cat "$work/i.report60") instructions, $ipb_report60 per byte"
say "  addressed return address, dsn, stored whole:    $(cat "$work/i.addressed") instructions, $ipb_addressed per byte"
ipb_headers=$(ipb "$work/i.headers" "$sh64")
ipb_transcript=$(ipb "$work/i.transcript" "$st64")
say "  a header of short lines, addressed, dsn:        $(cat "$work/i.headers") instructions, $ipb_headers per byte"
say "  a transcript under 1 MiB without To, addressed: $(cat "$work/i.transcript") instructions, $ipb_transcript per byte"

# --- 3. through the front end --------------------------------------------------------------
section "3. the worst case through the front end, message on a pipe ($rounds rounds, wall time)"
# The median wall time of $rounds runs of the front end; the message goes through a pipe,
# fed by cat, as an agent gives it.
front() {
    local rcpt=$1 input=${2:-$in/late64m} t times=()
    for _ in $(seq "$rounds"); do
        rm -rf "$work/w/bounce"/* 2>/dev/null || true
        t=$( { TIMEFORMAT=%R; time { cat "$input" | env -i TMPDIR="$work" \
            PATH=/usr/bin:/bin "$pipe" "$work/w" list "" "$rcpt" >/dev/null 2>&1; }; } 2>&1 )
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
wall_report=$(front list-return-1-@host)
wall_addressed=$(front list-return-1-joe=host@host)
say "  report address, dsn:     median $wall_report s"
say "  addressed address, dsn:  median $wall_addressed s"
wall_headers=$(front list-return-1-joe=host@host "$in/headers64m")
wall_transcript=$(front list-return-1-joe=host@host "$in/transcript64m")
say "  a header of short lines, addressed, dsn:   median $wall_headers s"
say "  a transcript without To, addressed, dsn:   median $wall_transcript s"

# --- 4. recall with each family's recognizers off ------------------------------------------
section "4. the corpus with each family's own recognizers switched off, in turn"
# The check of notice/families_test.cc: what the forms every bounce shares (the status part,
# the failure header, the paragraph form, the general reader) still record of a family's
# failed recipients when its own forms are off. It needs the unit tests, built apart.
tests_build=${BENCH_TESTS_BUILD_DIR:-$repo/build-bench-tests}
if cmake -S "$repo" -B "$tests_build" -DCMAKE_BUILD_TYPE=Release >"$work/tests-cmake.log" 2>&1 &&
    cmake --build "$tests_build" -j "$(nproc)" --target unit_tests >"$work/tests-build.log" 2>&1; then
    TOLVA_BOUNCES=$corpus "$tests_build/tests/unit_tests" \
        --gtest_filter=NoticeFamilies.EachRecognizerOff >"$work/families.log" 2>&1 || true
    sed -n '/^family /,/^each family/p' "$work/families.log" | sed 's/^/  /'
    families=$(sed -n 's/.*recorded [0-9]* (\([0-9.]*\) %).*/\1/p' "$work/families.log")
    say "  overall: ${families:-?} % of the failed recipients still recorded"
else
    say "  the unit tests do not build here (see $work/tests-build.log): skipped"
fi

section "goals"
goal "instructions per byte, 64 MiB notification, dsn" "$ipb_report" 4
goal "instructions per byte, the same with 60-column lines" "$ipb_report60" 4
goal "instructions per byte, the same at the addressed address" "$ipb_addressed" 4
goal "instructions per byte, a header of short lines" "$ipb_headers" 20
goal "instructions per byte, a transcript under a header without To" "$ipb_transcript" 20
goal "front end, 64 MiB notification, dsn, seconds" "$wall_report" 2
goal "front end, 64 MiB at the addressed address, dsn, seconds" "$wall_addressed" 2
goal "front end, 64 MiB header of short lines, seconds" "$wall_headers" 2
goal "front end, 64 MiB transcript without To, seconds" "$wall_transcript" 2
say "  $fails goal(s) not met"
