// Decimal numbers. fmt_ulong writes the digits of u (no NUL) into buf unless buf is null and
// returns their count, 1 to 10. scan_ulong reads the leading ASCII digits of s, stores their
// value (modulo 2^32, 0 when there are none) and returns how many there were.
#pragma once

#include <stdint.h>

constexpr uint32_t fmt_ulong_max = 10;

uint32_t fmt_ulong(char *buf, uint32_t u);
uint32_t scan_ulong(const char *s, uint32_t *result);
