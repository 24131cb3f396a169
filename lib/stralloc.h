// Counted, growable byte strings. A zero record is a valid empty, unallocated string; there
// is no initialiser and no release. Content is bytes[0 .. len) and is never NUL-terminated by
// these operations; after the copy and cat operations bytes[len] holds the marker 'Z'.
// Every operation returns 1, or 0 when memory ran out (errno is then error_nomem) with the
// string unchanged. Growing may move bytes: earlier pointers into it are stale, and the bytes
// given to an operation must not lie in the destination's own buffer.
#pragma once

#include <stdint.h>

struct stralloc {
    char *bytes;
    uint32_t len;
    uint32_t allocated;
};

[[nodiscard]] int stralloc_ready(stralloc *sa, uint32_t n);
[[nodiscard]] int stralloc_readyplus(stralloc *sa, uint32_t n);
[[nodiscard]] int stralloc_copyb(stralloc *sa, const char *p, uint32_t n);
[[nodiscard]] int stralloc_copys(stralloc *sa, const char *z);
[[nodiscard]] int stralloc_copy(stralloc *sa, const stralloc *from);
[[nodiscard]] int stralloc_catb(stralloc *sa, const char *p, uint32_t n);
[[nodiscard]] int stralloc_cats(stralloc *sa, const char *z);
[[nodiscard]] int stralloc_cat(stralloc *sa, const stralloc *from);
[[nodiscard]] int stralloc_append(stralloc *sa, const char *q);
