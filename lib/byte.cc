/*
 * Searches a counted range with memchr and turns the pointer it finds into an index.
 */
#include "byte.h"

#include <string.h>

uint32_t byte_chr(const char *p, uint32_t n, int ch) {
    // memchr is not called for an empty range, so p may be null then.
    if (n == 0) {
        return 0;
    }
    const void *q = memchr(p, static_cast<unsigned char>(ch), n);
    return q ? static_cast<uint32_t>(static_cast<const char *>(q) - p) : n;
}
