# Shared by the benchmark scripts, which source it after setting here (this directory), repo
# (the repository) and build (the build directory).

say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }

# bench_build [TARGET...]: a Release build in $build (of the targets named, else of all),
# and the timing driver as $driver; then the host and the date, for the report.
bench_build() {
    section "build"
    mkdir -p "$build"
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF \
        >"$build/bench-cmake.log" 2>&1 || { cat "$build/bench-cmake.log"; exit 1; }
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$build" -j "$(nproc)" "${targets[@]}" >"$build/bench-build.log" 2>&1 ||
        { cat "$build/bench-build.log"; exit 1; }
    cc -O2 -Wall -o "$build/bench-driver" "$here/driver.c"
    driver=$build/bench-driver
    say "host: $(uname -srm), $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
    say "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
}

# tmpfs_dir NAME: prints a new directory NAME.XXXXXX on tmpfs (/dev/shm or $TMPDIR), or
# nothing when neither is tmpfs.
tmpfs_dir() {
    local cand
    for cand in /dev/shm ${TMPDIR:-/tmp}; do
        if [ -d "$cand" ] && [ "$(stat -f -c %T "$cand" 2>/dev/null)" = tmpfs ]; then
            mktemp -d "$cand/$1.XXXXXX"
            return
        fi
    done
}

# The driver's RESULT lines, collected by the caller in $results.
# get TITLE NAME FIELD (wall|cpu|rss): the median of that command's field.
get() {
    awk -v t="$1" -v n="$2" -v f="$3" '$1 == "RESULT" && $2 == t && $3 == n {
        print (f == "wall" ? $4 : f == "cpu" ? $5 : $6) }' "$results"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# goal TEXT VALUE LIMIT: one line of the report's goals; $fails counts those not met.
fails=0
goal() {
    local ok
    ok=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v != "n/a" && v + 0 <= l + 0) ? "ok" : "FAIL" }')
    [ "$ok" = ok ] || fails=$((fails + 1))
    printf '  %-4s %-58s %8s  (limit %s)\n' "$ok" "$1" "$2" "$3"
}
