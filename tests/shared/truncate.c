/* Preloaded into a dynamically linked tolva-receipt for the shared-directory controls: an
   exclusive create becomes the truncating open that the store once made, so that runs with
   the same name open, truncate and write one another's temporary file. Nothing else
   changes. */
/* The wrappers must be plain definitions, whatever fortification the build asks for. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

static int truncating(int flags) {
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        flags = (flags & ~O_EXCL) | O_TRUNC;
    }
    return flags;
}

static int mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

int openat(int dirfd, const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    return (int)syscall(SYS_openat, dirfd, name, truncating(flags), mode);
}

int open(const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    return (int)syscall(SYS_openat, AT_FDCWD, name, truncating(flags), mode);
}

int open64(const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    return (int)syscall(SYS_openat, AT_FDCWD, name, truncating(flags), mode);
}

int openat64(int dirfd, const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    return (int)syscall(SYS_openat, dirfd, name, truncating(flags), mode);
}

int __open_2(const char *name, int flags) {
    return (int)syscall(SYS_openat, AT_FDCWD, name, truncating(flags), 0);
}

int __open64_2(const char *name, int flags) {
    return (int)syscall(SYS_openat, AT_FDCWD, name, truncating(flags), 0);
}
