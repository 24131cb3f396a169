/*
 * Each call walks its strings from the start and keeps no state; lengths and offsets are narrowed
 * to 32 bits.
 */
#include "str.h"

#include <string.h>

uint32_t str_len(const char *s) {
    return static_cast<uint32_t>(strlen(s));
}

int str_diff(const char *s, const char *t) {
    for (;; ++s, ++t) {
        const unsigned char a = static_cast<unsigned char>(*s);
        const unsigned char b = static_cast<unsigned char>(*t);
        // Equal bytes reach the second test, so a shared NUL returns 0; "ab" against "abc" gives 0
        // - 'c', or -99.
        if (a != b || !a) {
            return a - b;
        }
    }
}

int str_diffn(const char *s, const char *t, uint32_t n) {
    for (; n; --n, ++s, ++t) {
        const unsigned char a = static_cast<unsigned char>(*s);
        const unsigned char b = static_cast<unsigned char>(*t);
        if (a != b || !a) {
            return a - b;
        }
    }
    return 0;
}

uint32_t str_chr(const char *s, int ch) {
    // Just the low 8 bits count: 0x161 finds 'a'.
    const char c = static_cast<char>(ch);
    const char *t = s;
    while (*t && *t != c) {
        ++t;
    }
    return static_cast<uint32_t>(t - s);
}

uint32_t str_rchr(const char *s, int ch) {
    const char c = static_cast<char>(ch);
    const char *last = nullptr;
    const char *t = s;
    for (; *t; ++t) {
        if (*t == c) {
            last = t;
        }
    }
    return static_cast<uint32_t>((last ? last : t) - s);
}

int str_start(const char *s, const char *p) {
    for (; *p; ++s, ++p) {
        // If s ends first, its NUL differs from p's byte, so the scan stops before passing the end
        // of s.
        if (*s != *p) {
            return 0;
        }
    }
    return 1;
}
