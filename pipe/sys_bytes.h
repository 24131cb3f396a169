// The byte primitives of the system-call layer (sys_x86_64.cc), with the C library's
// contracts. Declared here rather than taken from <string.h>, whose C++ form declares
// overloads of some of them instead.
#pragma once

#include <stddef.h>

extern "C" {
void *memcpy(void *to, const void *from, size_t n) noexcept;
void *memmove(void *to, const void *from, size_t n) noexcept;
void *memset(void *to, int c, size_t n) noexcept;
void *memchr(const void *p, int c, size_t n) noexcept;
size_t strlen(const char *s) noexcept;
}
