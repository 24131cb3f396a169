// ASCII case-insensitive comparison: only 'A' to 'Z' fold (to 'a' to 'z'); every other byte,
// 0x80 and up included, compares as itself, as an unsigned value. case_diffb looks at exactly
// n bytes, NUL included; case_startb is 1 when the n bytes at s begin with p.
#pragma once

#include <stdint.h>

[[nodiscard]] int case_diffb(const char *s, uint32_t n, const char *t);
[[nodiscard]] int case_startb(const char *s, uint32_t n, const char *p);
[[nodiscard]] int case_diffs(const char *s, const char *t);
[[nodiscard]] int case_starts(const char *s, const char *p);
