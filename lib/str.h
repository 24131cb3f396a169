// NUL-terminated strings. Bytes compare as unsigned values 0 to 255. str_chr and str_rchr
// return str_len(s) when s lacks ch; str_start is 1 when s begins with all of p.
#pragma once

#include <stdint.h>

[[nodiscard]] uint32_t str_len(const char *s);
[[nodiscard]] int str_diff(const char *s, const char *t);
[[nodiscard]] int str_diffn(const char *s, const char *t, uint32_t n);
[[nodiscard]] uint32_t str_chr(const char *s, int ch);
[[nodiscard]] uint32_t str_rchr(const char *s, int ch);
[[nodiscard]] int str_start(const char *s, const char *p);
