#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes each one, all at once, for a fixed time:
#   fuzz/run.sh [seconds-per-target] [target...]   (default 30 seconds, every target)
# Starts from the seeds in fuzz/corpus/<target> (and the reader's fixtures); new inputs go to $FUZZ_OUT/corpus/<target>,
# crash inputs to $FUZZ_OUT/artifacts/<target>, logs to $FUZZ_OUT/logs (FUZZ_OUT defaults to
# fuzz/out, which git ignores). FUZZ_WORKERS > 1 runs that many fuzzing processes per target.
# Exits non-zero when any target finds a fault or fails to run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
secs=${1:-30}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(getconf receipt action quote getln stralloc notice exec)
out=${FUZZ_OUT:-$here/out}
workers=${FUZZ_WORKERS:-1}

"$here/build.sh" "$out/build"

# The targets' scratch files, in one directory removed at the end (a crashing or stopped
# fuzzing process cannot clean up after itself). The whole-run target stores bounce files
# and syncs them: a memory file system keeps that cheap.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
fi
TMPDIR=$(mktemp -d "$base/tolva-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$out/logs"
declare -A pid
for t in "${targets[@]}"; do
    [ -x "$out/build/${t}_fuzz" ] || { echo "fuzz: no target $t" >&2; exit 2; }
    mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
    opts=(-max_total_time="$secs" -timeout=20 -max_len=4096 -print_final_stats=1
          -artifact_prefix="$out/artifacts/$t/")
    case "$t" in
        # No memory-watch thread in the process that forks for every input.
        exec) opts+=(-rss_limit_mb=0 -dict="$here/tokens.dict") ;;
        receipt | action) opts+=(-dict="$here/tokens.dict") ;;
        notice) opts+=(-dict="$here/notice.dict") ;;
    esac
    # The reader's forms start from their own fixtures too, real bounces cut to the length
    # a form looks at.
    seeds=("$here/corpus/$t")
    if [ "$t" = notice ]; then
        seeds+=("$(dirname "$here")/notice/fixtures")
        opts+=(-max_len=16384)
    fi
    [ "$workers" -gt 1 ] && opts+=(-fork="$workers")
    # The subshell's times: the CPU that the target and all its processes used.
    (
        rc=0
        "$out/build/${t}_fuzz" "${opts[@]}" "$out/corpus/$t" "${seeds[@]}" \
            >"$out/logs/$t.log" 2>&1 || rc=$?
        times >"$out/logs/$t.cpu"  # the second line: the processes it waited for
        exit "$rc"
    ) &
    pid[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
    if wait "${pid[$t]}"; then
        rc=0
    else
        rc=$?
    fi
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$t.log" | tail -1 |
           grep -o '[0-9]*$' || true)
    [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$out/logs/$t.log" | tail -1 | tr -d '#' || true)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/logs/$t.log" | tail -1 || true)
    # "XmY.Zs XmY.Zs" (user, system) in whole seconds.
    cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] }
                         printf "%d", t }' "$out/logs/$t.cpu" 2>/dev/null || true)
    printf 'fuzz %-9s %s  runs %s  cpu %ss  %s\n' "$t" \
        "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${cpu:-?}" "$cov"
    [ "$rc" -eq 0 ] || failed+=("$t")
done

if [ "${#failed[@]}" -gt 0 ]; then
    for t in "${failed[@]}"; do
        echo
        echo "== fuzz $t failed; the end of $out/logs/$t.log:"
        tail -n 60 "$out/logs/$t.log"
        ls -l "$out/artifacts/$t" 2>/dev/null || true
    done
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${secs}s each without a fault"
