/*
 * Appends a file to a string by reserving room, reading into it and advancing len until end of
 * file or error.
 */
#include "slurp.h"

#include <errno.h>
#include <unistd.h>

#include "errtext.h"
#include "open.h"

int slurpclose(int fd, stralloc *sa, int chunk) {
    for (;;) {
        if (!stralloc_readyplus(sa, static_cast<uint32_t>(chunk))) {
            // close may change errno, so the failure's value is put back afterwards.
            const int e = errno;
            (void)close(fd);
            errno = e;
            return -1;
        }
        const ssize_t r = read(fd, sa->bytes + sa->len, static_cast<size_t>(chunk));
        if (r == -1 && errno == error_intr) {
            continue;
        }
        if (r > 0) {
            // With chunk 2, "abc" in a file arrives as 2, 1, then 0 bytes.
            sa->len += static_cast<uint32_t>(r);
            continue;
        }
        const int e = errno;
        (void)close(fd);
        errno = e;
        return static_cast<int>(r);
    }
}

int slurp(const char *name, stralloc *sa, int chunk) {
    const int fd = open_read(name);
    if (fd == -1) {
        return errno == error_noent ? 0 : -1;
    }
    return slurpclose(fd, sa, chunk) == -1 ? -1 : 1;
}
