// Thin wrappers of open and lseek with fixed flags; each returns a descriptor (or 0) or -1
// with errno. open_read: read-only, non-blocking. open_trunc: write-only, non-blocking,
// created with mode 0644 (before the umask) and truncated. open_excl: the same, but only
// ever a new file: an existing name (a symbolic link included) fails with EEXIST and is left
// as it was. seek_set: offset from the start.
#pragma once

#include <stdint.h>

[[nodiscard]] int open_read(const char *name);
[[nodiscard]] int open_trunc(const char *name);
[[nodiscard]] int open_excl(const char *name);
[[nodiscard]] int seek_set(int fd, uint64_t pos);
