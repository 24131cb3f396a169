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
