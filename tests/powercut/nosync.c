// Preloaded into a dynamically linked tolva-receipt for the power-cut control runs: requests
// to force data to disk succeed at once and force nothing, so what the program wrote stays
// in the kernel's memory until ordinary writeback, and a power cut takes it. TOLVA_NOSYNC
// narrows this to one kind of file: "file" (regular files only: their data) or "dir"
// (directories only: the new names); unset, every request is dropped.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int dropped(int fd) {
    const char *kind = getenv("TOLVA_NOSYNC");
    if (!kind || !*kind) {
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) == -1) {
        return 0;
    }
    return strcmp(kind, "dir") == 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

int fsync(int fd) {
    return dropped(fd) ? 0 : (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
    return dropped(fd) ? 0 : (int)syscall(SYS_fdatasync, fd);
}

int syncfs(int fd) {
    return dropped(fd) ? 0 : (int)syscall(SYS_syncfs, fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    return dropped(fd) ? 0 : (int)syscall(SYS_sync_file_range, fd, offset, nbytes, flags);
}

void sync(void) {
    const char *kind = getenv("TOLVA_NOSYNC");
    if (kind && *kind) {
        (void)syscall(SYS_sync);
    }
}
