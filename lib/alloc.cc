/*
 * Hands out blocks from a static array by lowering one counter, with malloc as fallback; a block's
 * address alone tells alloc_free which source it came from.
 */
#include "alloc.h"

#include <errno.h>
#include <stdlib.h>

#include "byte.h"
#include "errtext.h"

alignas(16) constinit char alloc_pool[alloc_pool_size] = {};
constinit uint32_t alloc_pool_left = alloc_pool_size;

char *alloc_block(uint64_t size) {
    if (size > UINT32_MAX) {
        errno = error_nomem;
        return nullptr;
    }
    if (size <= alloc_pool_left) {
        // Multiples of 16 keep pool blocks aligned: from a full pool, size 16 gives offset 4080.
        alloc_pool_left -= static_cast<uint32_t>(size);
        return alloc_pool + alloc_pool_left;
    }
    char *p = static_cast<char *>(malloc(size));
    if (!p) {
        errno = error_nomem;
    }
    return p;
}

void alloc_free(char *p) {
    // Compared as integers: ordering pointers into different objects is unspecified.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t pool = reinterpret_cast<uintptr_t>(alloc_pool);
    // The first test keeps the subtraction from wrapping for addresses below the pool.
    if (a >= pool && a - pool < alloc_pool_size) {
        return;
    }
    free(p);
}

int alloc_re(char **x, uint32_t m, uint32_t n) {
    char *y = alloc(n);
    if (!y) {
        return 0;
    }
    // m must fit both blocks; the old one is released only after this copy.
    byte_copy(y, m, *x);
    alloc_free(*x);
    *x = y;
    return 1;
}
