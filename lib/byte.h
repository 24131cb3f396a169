// Byte ranges given as a pointer and a count. byte_chr returns the index of the first ch
// among the n bytes, or n. byte_copy copies first byte first (safe when to lies below from),
// byte_copyr last byte first (safe when to lies above from). None allocates or fails.
#pragma once

#include <stdint.h>
#include <string.h>

[[nodiscard]] uint32_t byte_chr(const char *p, uint32_t n, int ch);

// memmove is correct for either direction of overlap, so both copies use it; the two names
// keep the direction each caller relies on visible. Inline, so that where the compiler knows
// the size of the target (a fixed buffer) a fortified build checks each copy against it.
inline void byte_copy(char *to, uint32_t n, const char *from) {
    if (n) {
        memmove(to, from, n);
    }
}

inline void byte_copyr(char *to, uint32_t n, const char *from) {
    if (n) {
        memmove(to, from, n);
    }
}
