/*
 * Converts between uint32_t and decimal digits without allocating.
 */
#include "fmt.h"

uint32_t fmt_ulong(char *buf, uint32_t u) {
    uint32_t len = 1;
    for (uint32_t q = u; q > 9; q /= 10) {
        ++len;
    }
    if (buf) {
        char *p = buf + len;
        // Digits come out last first, and testing after the write gives 0 its one digit.
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
    }
    return len;
}

uint32_t scan_ulong(const char *s, uint32_t *result) {
    uint32_t value = 0;
    uint32_t count = 0;
    for (;;) {
        // Unsigned subtraction wraps for bytes below '0', so one comparison rejects both sides:
        // '/' becomes 4294967295.
        const unsigned d = static_cast<unsigned char>(s[count]) - static_cast<unsigned>('0');
        if (d > 9) {
            break;
        }
        value = value * 10 + d;
        ++count;
    }
    *result = value;
    return count;
}
