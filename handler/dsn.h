// A delivery status notification, read from memory. dsn_read looks at msg[0, len), a whole
// message as it arrived, for its first message/delivery-status (or
// message/global-delivery-status) part: a part of the top-level multipart, or of a multipart
// nested in it, never one inside a returned message (message/*, text/rfc822-headers). The
// part is decoded from base64 or quoted-printable when it says so. For each per-recipient
// field group whose Action is "failed" and whose Final-Recipient holds an address of type
// rfc822 or utf-8 (a value without a type counts as rfc822), in order, fn(ctx, addr, n) gets
// that address: addr[0, n), n > 0, no NUL in it, valid until fn returns (fn may end the
// process). A group whose address holds a NUL is skipped. Result: the number of calls, or -1 when
// out of memory (calls made stay made). The input is never written and never read past len; the
// work is linear in len.
#pragma once

#include <stdint.h>

#include "stralloc.h"

using dsn_failure = void (*)(void *ctx, const char *addr, uint32_t n);

[[nodiscard]] int dsn_read(const char *msg, uint32_t len, dsn_failure fn, void *ctx);

// What dsn_read does with one Final-Recipient value (unfolded, v[0, n)), exposed for tests:
// the address into out (replaced, not NUL-terminated) and 1; 0 when the value holds no
// usable address (another type, nothing left); -1 when out of memory. An address with a NUL
// gives 1 with the NUL in out.
[[nodiscard]] int dsn_recipient(const char *v, uint32_t n, stralloc *out);
