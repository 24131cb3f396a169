#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: fuzz/build.sh [output-dir] (default fuzz/out/build).
# The library and handler sources are compiled here directly, with the project's warnings,
# so that the main build stays on its own compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$here/out/build}
mkdir -p "$out/obj"

cxx=${CXX_FUZZ:-clang++}
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer
        -fsanitize=address,undefined -fno-sanitize-recover=all
        -I"$root/lib" -I"$root/handler" -I"$root/notice")
warnings=(-Wall -Wextra -Wshadow -Wconversion -Werror)

targets=(getconf receipt action quote getln stralloc notice exec)

# Objects of the code under test: coverage instrumentation only, no fuzzer main.
objs=()
pids=()
for src in "$root"/lib/*.cc "$root"/handler/*.cc "$root"/notice/*.cc "$root"/notice/forms/*.cc; do
    name=$(basename "$src" .cc)
    case "$name" in
        *_test | main) continue ;;
    esac
    dirname=$(basename "$(dirname "$src")")
    obj="$out/obj/${dirname}_$name.o"
    objs+=("$obj")
    "$cxx" "${common[@]}" "${warnings[@]}" -fno-exceptions -fno-rtti \
        -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
    pids+=($!)
done
for t in "${targets[@]}"; do
    "$cxx" "${common[@]}" "${warnings[@]}" -fsanitize=fuzzer-no-link \
        -c "$here/${t}_fuzz.cc" -o "$out/obj/fuzz_$t.o" &
    pids+=($!)
done
# Names the coverage counters' section and copies it: built without instrumentation.
"$cxx" "${common[@]}" "${warnings[@]}" -c "$here/exec_coverage.cc" -o "$out/obj/exec_coverage.o" &
pids+=($!)
status=0
for p in "${pids[@]}"; do
    wait "$p" || status=1
done
[ "$status" -eq 0 ] || { echo "fuzz build: compilation failed" >&2; exit 1; }

pids=()
for t in "${targets[@]}"; do
    rm -f "$out/${t}_fuzz"
    extra=()
    # The whole-run target copies the child's coverage back when the handler calls _exit.
    [ "$t" = exec ] && extra=(-Wl,--wrap=_exit "$out/obj/exec_coverage.o")
    "$cxx" "${common[@]}" -fsanitize=fuzzer "${extra[@]}" "$out/obj/fuzz_$t.o" "${objs[@]}" \
        -o "$out/${t}_fuzz" &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p" || status=1
done
[ "$status" -eq 0 ] || { echo "fuzz build: linking failed" >&2; exit 1; }
echo "fuzz targets built in $out"
