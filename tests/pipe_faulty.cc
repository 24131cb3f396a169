// The front end with a fault that TOLVA_TEST_FAULT asks for, for the tests of its crash
// handling in any build: linked with -Wl,--wrap=fsync, so that the handler's first fsync
// (of a bounce's temporary file, long after the set-up) comes here first. "heap" frees a
// pointer that no block starts at, so that the C library says so on descriptor 2 and
// aborts; "stack" recurses until the stack is gone. Anything else: the real fsync.
#include <stdlib.h>
#include <string.h>

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd);

namespace {

// Never reached: the recursion has an end only for the compiler.
volatile int depth_limit = -1;

// Each call reads the frame of the one before, which must therefore stay: no call can be
// turned into a jump.
int deep(volatile char *outer, int n) {
    volatile char frame[1024];
    frame[0] = outer[0];
    if (n == depth_limit) {
        return 0;
    }
    return deep(frame, n + 1) + frame[0];
}

}  // namespace

int __wrap_fsync(int fd) {
    const char *fault = getenv("TOLVA_TEST_FAULT");
    if (fault && !strcmp(fault, "heap")) {
        char *block = static_cast<char *>(malloc(64));
        if (block) {
            // Through a volatile, so that the compiler does not see the fault coming.
            char *volatile inside = block + 8;
            memset(block, 0, 64);
            free(inside);
        }
    } else if (fault && !strcmp(fault, "stack")) {
        volatile char start[1] = {1};
        return deep(start, 0);
    }
    return __real_fsync(fd);
}
