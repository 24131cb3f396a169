#include "getln.h"

#include "byte.h"

int getln2(substdio *s, stralloc *sa, char **cont, int *clen, int sep) {
    // Called once per line: an allocated string already has storage, so the call is skipped.
    if (!sa->bytes && !stralloc_ready(sa, 0)) {
        return -1;
    }
    sa->len = 0;
    for (;;) {
        // Most lines end within what is already buffered: no refill, no call.
        const int n = s->pending ? s->pending : substdio_feed(s);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            *clen = 0;
            return 0;
        }
        char *p = s->buf + s->size;
        const uint32_t i = byte_chr(p, static_cast<uint32_t>(n), sep);
        if (i < static_cast<uint32_t>(n)) {
            *cont = p;
            *clen = static_cast<int>(i) + 1;
            s->pending -= *clen;
            s->size += *clen;
            return 0;
        }
        if (!stralloc_readyplus(sa, static_cast<uint32_t>(n))) {
            return -1;
        }
        const int got = substdio_get(s, sa->bytes + sa->len, n);
        sa->len += static_cast<uint32_t>(got);
    }
}

int getln(substdio *s, stralloc *sa, int *match, int sep) {
    char *cont = nullptr;
    int clen = 0;
    if (getln2(s, sa, &cont, &clen, sep) == -1) {
        return -1;
    }
    if (!clen) {
        *match = 0;
        return 0;
    }
    if (!stralloc_catb(sa, cont, static_cast<uint32_t>(clen))) {
        return -1;
    }
    *match = 1;
    return 0;
}
