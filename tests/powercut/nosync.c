// Preloaded into a dynamically linked tolva-receipt for the power-cut control run: every
// request to force data to disk succeeds at once and forces nothing, so what the program
// wrote stays in the kernel's memory until ordinary writeback, and a power cut takes it.
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}

int syncfs(int fd) {
    (void)fd;
    return 0;
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    (void)fd;
    (void)offset;
    (void)nbytes;
    (void)flags;
    return 0;
}

void sync(void) {
}
