// The addresses recorded from one message, compared without regard to ASCII case: each is
// recorded once, however many forms name it.
#pragma once

#include <stdint.h>

// Forgets every address, for the next message. 1, or 0 when out of memory.
[[nodiscard]] int notice_seen_reset();
// 1 when p[0, n) is new (and now seen), 0 when seen before, -1 when out of memory.
[[nodiscard]] int notice_seen_add(const char *p, uint32_t n);
