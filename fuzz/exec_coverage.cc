// Coverage of the child runs of exec_fuzz. The child's inline 8-bit counters are copied into
// shared memory when it ends (the handler ends every run through _exit, wrapped at link time)
// and merged into the parent's counters, which the fuzzer reads after each input. This file
// is built without coverage instrumentation: an instrumented file may not name the counter
// section's bounds itself, and the copying should not count as coverage.
#include "exec_coverage.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
[[noreturn]] void __real__exit(int status);
}

namespace {

bool in_child = false;
uint8_t *shared = nullptr;
size_t len = 0;

}  // namespace

bool exec_coverage_init() {
    if (!+__start___sancov_cntrs || +__stop___sancov_cntrs <= +__start___sancov_cntrs) {
        return false;
    }
    len = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        len = 0;
        return false;
    }
    shared = static_cast<uint8_t *>(p);
    return true;
}

void exec_coverage_before_fork() {
    if (shared) {
        memset(shared, 0, len);
    }
}

void exec_coverage_in_child() {
    in_child = true;
}

void exec_coverage_merge() {
    for (size_t i = 0; i < len; ++i) {
        if (shared[i] > __start___sancov_cntrs[i]) {
            __start___sancov_cntrs[i] = shared[i];
        }
    }
}

extern "C" [[noreturn]] void __wrap__exit(int status) {
    if (in_child && shared) {
        memcpy(shared, __start___sancov_cntrs, len);
    }
    __real__exit(status);
}
