#include "stralloc.h"

#include <errno.h>

#include "alloc.h"
#include "byte.h"
#include "errtext.h"
#include "str.h"

namespace {

int refuse() {
    errno = error_nomem;
    return 0;
}

// Room for n bytes: the unallocated string gets exactly n, a short buffer grows to
// n + n/8 + 30 and carries its whole previous buffer over.
int ready(stralloc *sa, uint32_t n) {
    if (!sa->bytes) {
        sa->len = 0;
        sa->allocated = n;
        sa->bytes = alloc(n);
        return sa->bytes ? 1 : 0;
    }
    if (n <= sa->allocated) {
        return 1;
    }
    const uint64_t grown = static_cast<uint64_t>(n) + n / 8 + 30;
    if (grown > UINT32_MAX) {
        return refuse();
    }
    const uint32_t old = sa->allocated;
    sa->allocated = static_cast<uint32_t>(grown);
    if (!alloc_re(&sa->bytes, old, sa->allocated)) {
        sa->allocated = old;
        return 0;
    }
    return 1;
}

}  // namespace

int stralloc_ready(stralloc *sa, uint32_t n) {
    return ready(sa, n);
}

int stralloc_readyplus(stralloc *sa, uint32_t n) {
    if (!sa->bytes) {
        return ready(sa, n);
    }
    if (n > UINT32_MAX - sa->len) {
        return refuse();
    }
    return ready(sa, n + sa->len);
}

int stralloc_copyb(stralloc *sa, const char *p, uint32_t n) {
    if (n == UINT32_MAX) {
        return refuse();
    }
    if (!ready(sa, n + 1)) {
        return 0;
    }
    byte_copy(sa->bytes, n, p);
    sa->len = n;
    sa->bytes[n] = 'Z';
    return 1;
}

int stralloc_copys(stralloc *sa, const char *z) {
    return stralloc_copyb(sa, z, str_len(z));
}

int stralloc_copy(stralloc *sa, const stralloc *from) {
    return stralloc_copyb(sa, from->bytes, from->len);
}

int stralloc_catb(stralloc *sa, const char *p, uint32_t n) {
    if (!sa->bytes) {
        return stralloc_copyb(sa, p, n);
    }
    if (n == UINT32_MAX) {
        return refuse();
    }
    // The room check of stralloc_readyplus, done here first: appending lines and paragraphs
    // mostly fits, and then the call would change nothing.
    if (n >= sa->allocated - sa->len && !stralloc_readyplus(sa, n + 1)) {
        return 0;
    }
    byte_copy(sa->bytes + sa->len, n, p);
    sa->len += n;
    sa->bytes[sa->len] = 'Z';
    return 1;
}

int stralloc_cats(stralloc *sa, const char *z) {
    return stralloc_catb(sa, z, str_len(z));
}

int stralloc_cat(stralloc *sa, const stralloc *from) {
    return stralloc_catb(sa, from->bytes, from->len);
}

int stralloc_append(stralloc *sa, const char *q) {
    if (!stralloc_readyplus(sa, 1)) {
        return 0;
    }
    sa->bytes[sa->len++] = *q;
    return 1;
}
