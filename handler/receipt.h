// Decoding of a receipt's envelope sender: local part, "-return-" (any case), the message
// number, anything, "@", host. receipt_decode splits sender in place at its last "@" and at
// the marker, and sets addr to local@host plus one NUL and *num to the number; without a
// marker (or an empty local part) addr stays empty and *num 0.
#pragma once

#include <stdint.h>

#include "stralloc.h"

constexpr int receipt_ok = 1, receipt_badverp = 0, receipt_nomem = -1;

[[nodiscard]] int receipt_decode(char *snd, stralloc *addr, uint32_t *num);

