// Byte ranges given as a pointer and a count. byte_chr returns the index of the first ch
// among the n bytes, or n. byte_copy copies first byte first (safe when to lies below from),
// byte_copyr last byte first (safe when to lies above from). None allocates or fails.
#pragma once

#include <stdint.h>

[[nodiscard]] uint32_t byte_chr(const char *p, uint32_t n, int ch);
void byte_copy(char *to, uint32_t n, const char *from);
void byte_copyr(char *to, uint32_t n, const char *from);
