// Decoding of a receipt's envelope sender: local part, "-return-" (any case), the message
// number, anything, "@", host. receipt_decode splits sender in place at its last "@" and at
// the marker, and sets addr to local@host plus one NUL and *num to the number; without a
// marker (or an empty local part) addr stays empty and *num 0.
#pragma once

#include <stdint.h>

#include "stralloc.h"

constexpr int receipt_ok = 1, receipt_badverp = 0, receipt_nomem = -1;

[[nodiscard]] int receipt_decode(char *snd, stralloc *addr, uint32_t *num);

// The receipt path. On arrival: sender, workdir and ssin (on descriptor 0, nothing read yet)
// are set by handler_main. Reads no further than the end of the header; nothing is stored.
// Ends with exit_ok after the closing hook, or through an exit routine.
[[noreturn]] void receipt_main();
