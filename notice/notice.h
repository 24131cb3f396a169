// Reading bounces in the forms the world sends them: delivery status notifications, the
// failure header and the plain-text forms of agents and providers. notice_read runs the
// table of forms (form.h) over the whole message msg[0, len), as it arrived, and calls fn
// once for each distinct failed recipient (addresses compared without regard to ASCII
// case), in the order the forms find them: addr[0, n) is a mailbox (local@domain, no control
// byte), and blocks[0, count) is what to store as its bounce text, the message's header
// first, then the blocks of the message that name the recipient; all of it is valid until
// fn returns, and fn may end the process. *kind tells what the message was: failure when a
// failed recipient was found; none when a form said a recipient failed but named no mailbox
// (so the message is not plainly no failure); else the non-failure the forms saw, else
// none. Result: the number of calls, or -1 when out of memory (calls made stay made). fn
// may be null: then only *kind is found, and the read stops at the first failure.
#pragma once

#include <stdint.h>

struct notice_span {
    const char *p;
    uint32_t n;
};

enum class notice_kind { none, failure, delay, delivery, feedback, autoreply };

// The blocks of one failure: the header, then at most notice_blocks_max of the form's own.
constexpr uint32_t notice_blocks_max = 6;

using notice_record = void (*)(void *ctx, const char *addr, uint32_t n, const notice_span *blocks,
                               uint32_t count);

[[nodiscard]] int notice_read(const char *msg, uint32_t len, notice_record fn, void *ctx,
                              notice_kind *kind);

// The info line's words for a message that is plainly no failure ("delay warning", ...);
// null for none and failure.
[[nodiscard]] const char *notice_kind_text(notice_kind k);

// The list's own address, local@host (outlocal and outhost): no address local@host or
// local-...@host (its return and request addresses) is taken for a failed recipient, where a
// notice quotes the list's post. Copied; an empty local part or host: none. 1, or 0 when out
// of memory.
[[nodiscard]] int notice_own_list(const char *local, uint32_t local_n, const char *host,
                                  uint32_t host_n);
