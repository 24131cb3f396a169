// Pooled allocator. Blocks come from the top of a static 4096-byte pool, carved downward in
// multiples of 16, while they fit; larger requests go to the heap. Nothing is ever given
// back to the pool. alloc returns a block of more than n bytes, or null with errno set to
// error_nomem. alloc_re replaces *x by a new n-byte block holding the first m bytes of the
// old one; on failure it returns 0 and leaves *x and its block untouched.
#pragma once

#include <stdint.h>

constexpr uint32_t alloc_pool_size = 4096;

extern char alloc_pool[alloc_pool_size];
extern uint32_t alloc_pool_left;

// A block of exactly size bytes (a multiple of 16), from the pool while it fits, else from
// the heap; a size past the 32-bit range is refused like a heap that has no more memory.
// Null with errno set to error_nomem. The size is declared, so that a fortified build checks
// copies into the block against it; alloc is one call of it with nothing else to merge, and
// it is never inlined, so that every caller sees that size.
[[nodiscard, gnu::alloc_size(1), gnu::noinline]] char *alloc_block(uint64_t size);

// The block is the next multiple of 16 above n.
[[nodiscard]] inline char *alloc(uint32_t n) {
    return alloc_block(uint64_t{n} - n % 16 + 16);
}

void alloc_free(char *p);
[[nodiscard]] int alloc_re(char **x, uint32_t m, uint32_t n);
