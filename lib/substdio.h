// Buffered streams over a descriptor, on a buffer that the owner supplies and keeps. The
// transfer function moves bytes (read for input, write for output): the count moved, 0 at
// end of input, or -1 with errno. Interrupted transfers are repeated. An input stream holds
// its undelivered bytes at buf[size .. size + pending); an output stream holds
// buf[0 .. pending). Failures return -1 with errno; nothing here allocates.
#pragma once

using substdio_op = int (*)(int fd, char *buf, int len);

struct substdio {
    char *buf;
    int pending;
    int size;
    int fd;
    substdio_op transfer;
};

// The system's read and write, in the stream's signature.
int substdio_read(int fd, char *buf, int len);
int substdio_write(int fd, char *buf, int len);

void substdio_fdbuf(substdio *s, substdio_op transfer, int fd, char *buf, int size);
[[nodiscard]] int substdio_feed(substdio *s);
[[nodiscard]] int substdio_get(substdio *s, char *to, int count);
[[nodiscard]] int substdio_put(substdio *s, const char *from, int count);
[[nodiscard]] int substdio_puts(substdio *s, const char *text);
[[nodiscard]] int substdio_flush(substdio *s);

// The stream on standard error, usable from load time, 256 bytes of buffer.
constexpr int subfd_errbuf_size = 256;
extern char subfd_errbuf[subfd_errbuf_size];
extern substdio *const subfderr;
