// The delivery address of a message for one of a list's return addresses. recipient_local
// returns the length of its local part: the bytes before its last "@", or all n bytes when
// it has none. recipient_action looks at a local part of n bytes: 1 and *offset = where the
// action starts when it begins with the list name (ASCII letters in any case) followed by
// exactly "-return-" or "-digest-return-"; otherwise 0. Neither allocates or fails.
#pragma once

#include <stdint.h>

[[nodiscard]] uint32_t recipient_local(const char *rcpt, uint32_t n);
[[nodiscard]] int recipient_action(const char *local, uint32_t n, const char *listname,
                                   uint32_t *offset);
