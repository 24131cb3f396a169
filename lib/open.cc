/*
 * Fixes the flags for each way of opening a file, and reduces lseek to success or failure.
 */
#include "open.h"

#include <fcntl.h>
#include <unistd.h>

int open_read(const char *name) {
    return open(name, O_RDONLY | O_NONBLOCK);
}

int open_trunc(const char *name) {
    return open(name, O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC, 0644);
}

int open_excl(const char *name) {
    return open(name, O_WRONLY | O_NONBLOCK | O_CREAT | O_EXCL, 0644);
}

int seek_set(int fd, uint64_t pos) {
    // The new offset is dropped, as it may not fit an int.
    return lseek(fd, static_cast<off_t>(pos), SEEK_SET) == -1 ? -1 : 0;
}
