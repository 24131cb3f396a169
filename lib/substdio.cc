/*
 * Moves bytes between a caller and a descriptor through a buffer, bypassing it for large requests.
 * On input, substdio_feed fills the buffer and substdio_get drains it through take_pending; on
 * output, substdio_put collects bytes and substdio_flush passes them to write_all. On input, size
 * plus pending stays equal to the capacity, while on output size is the capacity itself, so one
 * stream cannot serve both directions.
 */
#include "substdio.h"

#include <errno.h>
#include <unistd.h>

#include "byte.h"
#include "errtext.h"
#include "str.h"

namespace {

// Direct writes of a put that does not fit go out in pieces of at least this size.
constexpr int put_piece_min = 8192;

int read_retry(substdio_op transfer, int fd, char *to, int count) {
    int r;
    do {
        r = transfer(fd, to, count);
    } while (r == -1 && errno == error_intr);
    return r;
}

// Size grows as pending shrinks, so a drained stream is back at full capacity: size 5, pending 3
// becomes 7 and 1 after taking 2.
int take_pending(substdio *s, char *to, int count) {
    const int k = count < s->pending ? count : s->pending;
    byte_copy(to, static_cast<uint32_t>(k), s->buf + s->size);
    s->pending -= k;
    s->size += k;
    return k;
}

// A descriptor that keeps accepting nothing would otherwise be retried forever; the first
// zero-byte write of a non-empty remainder ends the transfer as an input/output error.
int write_all(substdio_op transfer, int fd, const char *from, int count) {
    while (count) {
        const int w = transfer(fd, const_cast<char *>(from), count);
        if (w == -1) {
            if (errno == error_intr) {
                continue;
            }
            return -1;
        }
        if (w == 0) {
            errno = error_io;
            return -1;
        }
        from += w;
        count -= w;
    }
    return 0;
}

}  // namespace

int substdio_read(int fd, char *buf, int len) {
    return static_cast<int>(read(fd, buf, static_cast<size_t>(len)));
}

int substdio_write(int fd, char *buf, int len) {
    return static_cast<int>(write(fd, buf, static_cast<size_t>(len)));
}

void substdio_fdbuf(substdio *s, substdio_op transfer, int fd, char *buf, int size) {
    s->buf = buf;
    s->fd = fd;
    s->transfer = transfer;
    s->size = size;
    s->pending = 0;
}

int substdio_feed(substdio *s) {
    if (s->pending) {
        return s->pending;
    }
    const int r = read_retry(s->transfer, s->fd, s->buf, s->size);
    if (r <= 0) {
        return r;
    }
    s->pending = r;
    s->size -= r;
    // A short read is moved to the end of the buffer, and the ranges can overlap: 5 bytes in a
    // buffer of 8 go from 0..4 to 3..7. A full read is already in place.
    if (s->size > 0) {
        byte_copyr(s->buf + s->size, static_cast<uint32_t>(r), s->buf);
    }
    return r;
}

int substdio_get(substdio *s, char *to, int count) {
    if (s->pending > 0) {
        return take_pending(s, to, count);
    }
    if (count >= s->size) {
        return read_retry(s->transfer, s->fd, to, count);
    }
    const int r = substdio_feed(s);
    if (r <= 0) {
        return r;
    }
    return take_pending(s, to, count);
}

int substdio_flush(substdio *s) {
    const int p = s->pending;
    if (!p) {
        return 0;
    }
    // Emptied before the write: the bytes of a failed flush are dropped, not written twice.
    s->pending = 0;
    return write_all(s->transfer, s->fd, s->buf, p);
}

int substdio_put(substdio *s, const char *from, int count) {
    if (count <= s->size - s->pending) {
        byte_copy(s->buf + s->pending, static_cast<uint32_t>(count), from);
        s->pending += count;
        return 0;
    }
    // Older bytes must leave first, or the direct writes below would overtake them.
    if (substdio_flush(s) == -1) {
        return -1;
    }
    int chunk = s->size < put_piece_min ? put_piece_min : s->size;
    // With a 256-byte buffer, 8492 bytes go out as 8192 and then 300, still too many to buffer; a
    // rest of 256 or less is kept.
    while (count > s->size) {
        if (chunk > count) {
            chunk = count;
        }
        if (write_all(s->transfer, s->fd, from, chunk) == -1) {
            return -1;
        }
        from += chunk;
        count -= chunk;
    }
    byte_copy(s->buf, static_cast<uint32_t>(count), from);
    s->pending = count;
    return 0;
}

int substdio_puts(substdio *s, const char *text) {
    return substdio_put(s, text, static_cast<int>(str_len(text)));
}

constinit char subfd_errbuf[subfd_errbuf_size] = {};
namespace {
// Positional values follow the struct's order: pending 0 comes before size.
constinit substdio subfd_err = {subfd_errbuf, 0, subfd_errbuf_size, 2, substdio_write};
}  // namespace
substdio *const subfderr = &subfd_err;
