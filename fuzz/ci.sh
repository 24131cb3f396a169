#!/usr/bin/env bash
# The CI fuzzing step: every target for a short fixed time (the whole step, build included,
# stays within a few minutes). Installs nothing: without clang and its libFuzzer and
# sanitizer runtimes (Debian packages clang and libclang-rt-14-dev) it says so and is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
secs=${FUZZ_CI_SECONDS:-30}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <stddef.h>\n#include <stdint.h>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n' \
    >"$probe/probe.cc"
if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzzing skipped: clang++ not found (Debian packages: clang libclang-rt-14-dev)"
    exit 0
fi
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" \
    >"$probe/log" 2>&1; then
    echo "fuzzing skipped: clang++ cannot link libFuzzer with the sanitizers" \
        "(Debian package: libclang-rt-14-dev)"
    exit 0
fi

"$here/run.sh" "$secs"
