/*
 * Passes both sides of each comparison through the same fold, so the four functions agree on which
 * bytes are equal and differ in what ends the loop.
 */
#include "case.h"

namespace {

inline int fold(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

}  // namespace

int case_diffb(const char *s, uint32_t n, const char *t) {
    for (; n; --n, ++s, ++t) {
        const int a = fold(*s);
        const int b = fold(*t);
        if (a != b) {
            return a - b;
        }
    }
    return 0;
}

int case_startb(const char *s, uint32_t n, const char *p) {
    for (;; ++s, ++p, --n) {
        // The prefix's end is tested before n, so an empty p matches even when n is 0.
        if (!*p) {
            return 1;
        }
        if (!n) {
            return 0;
        }
        if (fold(*s) != fold(*p)) {
            return 0;
        }
    }
}

int case_diffs(const char *s, const char *t) {
    for (;; ++s, ++t) {
        const int a = fold(*s);
        const int b = fold(*t);
        if (a != b || !a) {
            return a - b;
        }
    }
}

int case_starts(const char *s, const char *p) {
    for (; *p; ++s, ++p) {
        // If s is shorter, its NUL differs from the nonzero *p and the loop stops there.
        if (fold(*s) != fold(*p)) {
            return 0;
        }
    }
    return 1;
}
