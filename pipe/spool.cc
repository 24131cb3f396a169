/*
 * Copies standard input into an unnamed file when it cannot be used in place, then puts that file
 * on descriptor 0. spool_input decides whether a copy is needed, takes a descriptor from
 * open_spool and pumps the bytes through two static buffers. Flush, rewind and dup2 follow in that
 * order, and a failed step ends the process.
 */
#include "spool.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "env.h"
#include "open.h"
#include "own.h"
#include "substdio.h"

namespace {

constexpr int chunk_size = 65536;
#ifdef MFD_NOEXEC_SEAL
constexpr unsigned memfd_noexec_seal = MFD_NOEXEC_SEAL;
#else
constexpr unsigned memfd_noexec_seal = 0x0008U;
#endif
constexpr const char *memfd_name = "tolva-receipt-spool";

constinit char chunk[chunk_size] = {};
constinit char spoolbuf[chunk_size] = {};

int open_spool() {
    const char *tmp = env_get("TMPDIR");
    if (!tmp || !*tmp) {
        tmp = "/tmp";
    }
    // O_EXCL: the file can never be linked into a directory.
    int fd = open(tmp, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // Any failure here, such as a file system without O_TMPFILE, falls through to the memory file;
    // errno from that last attempt is what the caller reports.
    if (fd != -1) {
        return fd;
    }
    // Sealed against execution where the kernel knows the flag; older kernels refuse it
    // with EINVAL.
    fd = memfd_create(memfd_name, MFD_CLOEXEC | memfd_noexec_seal);
    if (fd == -1 && errno == EINVAL) {
        fd = memfd_create(memfd_name, MFD_CLOEXEC);
    }
    return fd;
}

}  // namespace

void spool_input(int stdin_closed) {
    if (stdin_closed) {
        own_die_sys("unable to read the message: ", EBADF);
    }
    struct stat st {};
    if (fstat(0, &st) == -1) {
        own_die_sys("unable to read the message: ", errno);
    }
    // A file already read to offset 100 fails this test, so only its bytes from 100 on are copied
    // and become offset 0.
    if (S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0) {
        return;
    }
    const int fd = open_spool();
    if (fd == -1) {
        own_die_sys("unable to create a spool file: ", errno);
    }
    // Reads of the whole chunk go straight into it; the spool stream gathers full chunks.
    substdio ssin{};
    substdio_fdbuf(&ssin, substdio_read, 0, chunk, chunk_size);
    substdio ssspool{};
    substdio_fdbuf(&ssspool, substdio_write, fd, spoolbuf, chunk_size);
    for (;;) {
        const int r = substdio_get(&ssin, chunk, chunk_size);
        if (r == -1) {
            own_die_sys("unable to read the message: ", errno);
        }
        if (r == 0) {
            break;
        }
        if (substdio_put(&ssspool, chunk, r) == -1) {
            own_die_sys("unable to spool the message: ", errno);
        }
    }
    if (substdio_flush(&ssspool) == -1) {
        own_die_sys("unable to spool the message: ", errno);
    }
    if (seek_set(fd, 0) == -1) {
        own_die_sys("unable to rewind the spool: ", errno);
    }
    // The duplicate shares the offset just rewound but not O_CLOEXEC, so descriptor 0 stays open
    // across an exec.
    if (dup2(fd, 0) == -1) {
        own_die_sys("unable to spool the message: ", errno);
    }
    (void)close(fd);
}
