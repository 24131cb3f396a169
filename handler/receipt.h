// Decoding of a receipt's envelope sender: local part, "-return-" (any case), the message
// number, anything, "@", host. receipt_decode splits sender in place at its last "@" and at
// the marker, and sets addr to local@host plus one NUL and *num to the number; without a
// marker (or an empty local part) addr stays empty and *num 0.
#pragma once

#include <stdint.h>

#include "stralloc.h"
#include "substdio.h"

constexpr int receipt_ok = 1, receipt_badverp = 0, receipt_nomem = -1;

[[nodiscard]] int receipt_decode(char *snd, stralloc *addr, uint32_t *num);

// Header scan for the token: appends to tag the rest of the first "X-Tlauth: " line (any
// case), without its "\n". The scan stops there, at the first line that is only "\n", or
// at end of input (an unterminated last line is not looked at); ln receives the lines.
// 1, 0 when out of memory, -1 when getln fails (errno set).
[[nodiscard]] int receipt_token(substdio *ss, stralloc *ln, stralloc *tag);
