#!/usr/bin/env bash
# Benchmark of the bounce reader tolva-bounces: take of 10,000 bounce files (a bounce
# directory filled here by hand, past the delivery program's cap), on the disk of the build
# directory and on tmpfs, and report over a history of 1,000,000 bounces, for one list and
# for all.
# Usage: bench/bounces.sh   (see bench/README.md; the bounces' texts are the failures of
# tests/bounces, or of where TOLVA_BOUNCES says; BENCH_QUICK=1 for a short run)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
corpus=${TOLVA_BOUNCES:-$repo/tests/bounces}
files=${BENCH_TAKE_FILES:-10000}
history=${BENCH_HISTORY:-1000000}
rounds=${BENCH_TAKE_ROUNDS:-3}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    files=2000 history=100000 rounds=1
fi
lists=10 # the history's lists; one of them is reported alone

# shellcheck source=bench/common.sh
. "$here/common.sh"

bench_build tolva-bounces
prog=$build/tolva-bounces

tmpfs=$(tmpfs_dir tolva-bench-bounces)
disk=$(mktemp -d "$build/bench-bounces.XXXXXX")
trap 'rm -rf "$tmpfs" "$disk"' EXIT
say "disk directory: $(stat -f -c %T "$disk"); tmpfs directory: ${tmpfs:-none}"

# The texts: every message of the corpus that failed a recipient, with that recipient.
declare -a texts=() rcpts=()
while IFS=$'\t' read -r msg class rcpt _; do
    [ "$class" = failed ] || continue
    case " ${texts[*]:-} " in *" $msg "*) continue ;; esac
    texts+=("$msg") rcpts+=("$rcpt")
done < <(grep -v '^#' "$corpus/expected.tsv")
[ "${#texts[@]}" -gt 0 ] || { say "no failed messages in $corpus"; exit 1; }
declare -a bodies=()
for m in "${texts[@]}"; do bodies+=("$(cat "$corpus/messages/$m")"); done
say "texts: ${#texts[@]} failed messages of the corpus, $(cat "${texts[@]/#/$corpus/messages/}" |
    wc -c | awk -v n="${#texts[@]}" '{ printf "%.1f KiB", $1 / n / 1024 }') on average"

# fill DIR COUNT FIRST DAYS [MANY]: COUNT bounce files in DIR/bounce, named and written as
# the delivery program names and writes them, the texts of the corpus in turn, their times
# spread over DAYS days, message numbers from FIRST + 1. The address is the text's own
# recipient; with MANY, one of about 20,000 made from it (a history of many members, each
# bouncing again and again: number j gets the address of j modulo a multiple of the texts).
fill() {
    local dir=$1 count=$2 first=$3 days=$4 many=${5:-} i j k t a n=${#bodies[@]}
    local base=$((1798761600 - days * 86400)) # 2027-01-01 less the days
    mkdir -p "$dir/bounce" "$dir/digest/bounce"
    for ((i = 0; i < count; i++)); do
        j=$((first + i)) k=$(((first + i) % n))
        t=$((base + j * 7919 % (days * 86400)))
        a=${rcpts[k]}
        [ -z "$many" ] || a=u$((j % (n * (20000 / n + 1)))).$a
        printf '%s\0%s\0Return-Path: <>\n%s\n' "$a" $((j + 1)) "${bodies[k]}" \
            >"$dir/bounce/d$t.$((1000 + i % 30000)).$((i + 1))"
    done
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# take_rounds WHERE: the files a second of take of $files files into a new history, the
# median of $rounds rounds; each round fills the directory anew, untimed.
take_rounds() {
    local where=$1 r t0 t1 out=() st left
    for ((r = 0; r < rounds; r++)); do
        rm -rf "$where/list" "$where/history.db"*
        fill "$where/list" "$files" 0 90
        sync
        t0=$(now)
        st=0
        "$prog" take --db "$where/history.db" "$where/list" >/dev/null || st=$?
        t1=$(now)
        [ "$st" = 0 ] || say "  UNEXPECTED STATUS $st"
        left=$(find "$where/list/bounce" -type f | wc -l)
        [ "$left" = 0 ] || say "  UNEXPECTED FILES LEFT: $left"
        out+=("$(awk -v n="$files" -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.0f", n / s }')")
    done
    printf '%s\n' "${out[@]}" | median
}

section "take: $files files into a new history, median of $rounds"
take_disk=$(take_rounds "$disk")
say "  disk ($(stat -f -c %T "$disk")): $take_disk files/s"
take_tmpfs=n/a
if [ -n "$tmpfs" ]; then
    take_tmpfs=$(take_rounds "$tmpfs")
    say "  tmpfs: $take_tmpfs files/s"
fi

# The history: $history bounces over $lists lists, taken in rounds of up to 10,000 files
# per list, on tmpfs where there is one (the figure is report's, not the fill's).
section "report: a history of $history bounces over $lists lists"
hwork=${tmpfs:-$disk}/history
mkdir -p "$hwork"
db=$hwork/history.db
t0=$(now)
done_n=0
while [ "$done_n" -lt "$history" ]; do
    per=$(((history - done_n) / lists))
    [ "$per" -le 10000 ] || per=10000
    [ "$per" -gt 0 ] || per=1
    dirs=()
    for ((l = 0; l < lists; l++)); do
        rm -rf "$hwork/list$l"
        fill "$hwork/list$l" "$per" $((done_n / lists + l * 7)) 180 many
        dirs+=("$hwork/list$l")
    done
    "$prog" take --db "$db" "${dirs[@]}" >/dev/null || say "  UNEXPECTED STATUS $? of take"
    done_n=$((done_n + per * lists))
done
say "  filled in $(elapsed "$t0" "$(now)") s: $(du -h "$db" | cut -f1) of history"

# One more take of $files new bounces of a list, into this history.
rm -rf "$hwork/list3"
fill "$hwork/list3" "$files" $((history + 1)) 180 many
t0=$(now)
"$prog" take --db "$db" "$hwork/list3" >/dev/null || say "  UNEXPECTED STATUS $? of take"
t1=$(now)
say "  take of $files more files into it: $(awk -v n="$files" -v s="$(elapsed "$t0" "$t1")" \
    'BEGIN { printf "%.0f", n / s }') files/s"

# report_time ARGS...: the median wall time of 5 runs of report ARGS, in seconds.
report_time() {
    local r t0 t1 out=()
    for r in 1 2 3 4 5; do
        t0=$(now)
        "$prog" report --db "$db" "$@" >"$hwork/report.out" || say "  UNEXPECTED STATUS $? of report"
        t1=$(now)
        out+=("$(elapsed "$t0" "$t1")")
    done
    printf '%s\n' "${out[@]}" | median
}
one=$(report_time --list "$hwork/list3")
say "  one list:  $one s, $(wc -l <"$hwork/report.out") lines"
one_json=$(report_time --json --list "$hwork/list3")
say "  one list, --json:  $one_json s"
all=$(report_time)
say "  all lists: $all s, $(wc -l <"$hwork/report.out") lines"

section "goals"
goal "take on the disk: seconds per 2,000 files (>= 2,000 files/s)" \
    "$(awk -v v="$take_disk" 'BEGIN { if (v + 0 > 0) printf "%.3f", 2000 / v; else print "n/a" }')" 1
goal "report of one list over $history bounces, seconds" "$one" 1
say "goals not met: $fails"
