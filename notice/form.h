// What every bounce form sees and yields. A form is one recognizer: marks() takes a cheap
// look at the message (its header fields, the first bytes of its text) and says whether the
// form may be present; read() then yields each recipient the form says has finally failed,
// with the blocks of the message that name it, and reports what else it saw (a delay
// warning, a delivery report). A form that is not sure yields nothing: a miss is a gap, a
// false address a defect. Forms never write the message and never read past its end; each
// looks at a bounded part of it (the view's text holds at most notice_text_max bytes) or
// makes one pass over it. Every span handed out stays valid until the read of the message
// ends; a form's own buffers must stay valid until its read() returns.
#pragma once

#include <stdint.h>

#include "notice.h"
#include "stralloc.h"

// The decoded human-readable text of a message is cut here: a bounce says what failed in
// its first lines, and what follows is mostly the returned message.
constexpr uint32_t notice_text_max = 64 * 1024;

// A MIME entity's header facts: [header, body) is its header (the blank line included),
// [body, end) its body, still encoded.
enum class notice_encoding { identity, base64, quoted_printable };
struct notice_entity {
    notice_span type;     // the media type, e.g. "multipart"; empty when none is given
    notice_span subtype;  // e.g. "report"
    notice_encoding enc;
    uint32_t header;
    uint32_t body;
    uint32_t end;
};

// The header fields the view indexes in its one pass over the message's header.
enum class notice_header : uint32_t {
    from,
    subject,
    content_type,
    content_transfer_encoding,
    to,
    message_id,
    auto_submitted,
    precedence,
    x_autoreply,
    x_autorespond,
    x_apple_action,
    x_failed_recipients,
    count
};
constexpr uint32_t notice_headers = static_cast<uint32_t>(notice_header::count);

struct notice_view {
    const char *msg;
    uint32_t len;
    notice_entity top;         // the message itself
    const stralloc *boundary;  // its boundary when it is a multipart, else empty
    notice_span from;          // unfolded values of the first From, Subject and Content-Type fields
    notice_span subject;       // (empty when absent); the Subject's encoded words decoded
    notice_span content_type;
    // The offset of the line of the first field of each notice_header, or top.body when the
    // header has none (see notice_header_line): one pass finds them all, so that a large
    // header costs one look whatever the forms ask.
    uint32_t field_at[notice_headers];
    // The mailbox of the first To field (empty when it is none): the sender of a returned
    // message, never one of its failed recipients.
    notice_span addressee;
    // The first text/* entity that is not inside a returned message, or the body of a
    // message that is not multipart: decoded, CRLF line ends kept as they are, at most
    // notice_text_max bytes, and of it only the notice's own words (own_words.h). has_text
    // is false when there is none.
    bool has_text;
    notice_entity text_entity;
    notice_span text;
    // For a multipart without a text part, the start of its body when it holds none of the
    // declared delimiters (see text_of), its own words only; else empty.
    notice_span bare_text;
    // The line that ended text (bare_text), without its line end and the blanks around it:
    // the heading of the returned or quoted message; empty when the text runs to its end.
    notice_span text_ended;
    notice_span bare_ended;
    // The parts of a multipart message in the order notice_parts gives them, taken in the
    // same walk, so that forms need not walk the message again: all of them when parts_all,
    // else the first parts_count (see notice_each_part).
    const notice_entity *parts;
    uint32_t parts_count;
    bool parts_all;
};

struct notice_sink;

// The line of the message's first field h, or v.top.body when it has none.
[[nodiscard]] inline uint32_t notice_header_line(const notice_view &v, notice_header h) {
    return v.field_at[static_cast<uint32_t>(h)];
}
// The value of the message's first field h, unfolded (see notice_field), into out. 1 found,
// 0 not, -1 out of memory.
[[nodiscard]] int notice_header_value(const notice_view &v, notice_header h, stralloc *out);

// A failed recipient: a[0, n) as the form cut it from where it puts the failed address. The
// table checks it and drops what is no mailbox (see notice_mailbox), weighs whether the
// words say it failed for good (decide.h: else the message is seen as a delay warning),
// removes duplicates, and records it with the message's header followed by blocks[0, count)
// (count at most notice_blocks_max) as its bounce text. 1, or 0 when out of memory.
[[nodiscard]] int notice_failed(notice_sink *s, const char *a, uint32_t n,
                                const notice_span *blocks, uint32_t count);
// As notice_failed, for a form that reads structured fields which say the failure is final
// (a status part's Action, a failure header, a provider's own report of a permanent bounce):
// no words are weighed, and once such a form named a failed mailbox, the text forms only
// confirm (notice_failed adds no address). 1, or 0 when out of memory.
[[nodiscard]] int notice_failed_final(notice_sink *s, const char *a, uint32_t n,
                                      const notice_span *blocks, uint32_t count);
// What the form saw that is no failure (a delay warning, a delivery report, a feedback
// report, an auto-reply).
void notice_saw(notice_sink *s, notice_kind k);
// True when a form before this one found a failure or saw a non-failure other than an
// auto-reply (a mail system marks its own notices auto-replied too).
[[nodiscard]] bool notice_any(const notice_sink *s);

struct notice_form {
    const char *name;
    bool (*marks)(const notice_view &v);
    // 1, or 0 when out of memory.
    int (*read)(const notice_view &v, notice_sink *s);
    // A reader of last resort (a general one, which knows no vendor's form) reads only a
    // message in which no form before it found a failure: the recognizers keep precedence.
    bool last_resort = false;
};

// The forms, in the order the table tries them (table.cc).
extern const notice_form *const notice_forms[];
extern const uint32_t notice_forms_count;

// notice_read with the forms table[0, count) in place of the whole table, so that a check can
// read with a form switched off.
[[nodiscard]] int notice_read_with(const notice_form *const *table, uint32_t count, const char *msg,
                                   uint32_t len, notice_record fn, void *ctx, notice_kind *kind);

// ---- Helpers for the forms (view.cc, mailbox.cc) ----------------------------------------

// A line of p[0, n) starting at i: [start, end) without its "\n" and a "\r" before it; next
// is the offset after the "\n" (n for a last line without one).
struct notice_line {
    uint32_t start;
    uint32_t end;
    uint32_t next;
};
[[nodiscard]] notice_line notice_line_at(const char *p, uint32_t n, uint32_t i);

// The first header field named name (ASCII case folded) in the header block p[0, n), which
// ends at its first empty line: its value, unfolded (line ends of continuation lines
// removed), without leading and trailing blanks, into out. 1 found, 0 not, -1 out of memory.
[[nodiscard]] int notice_field(const char *p, uint32_t n, const char *name, stralloc *out);
// For each of names[0, count) (lower case), the offset of the first line of the header block
// p[0, n) that begins a field of that name, or n when none does; one pass over the lines,
// however many names, so that a large header costs what one look at it costs.
void notice_field_lines(const char *p, uint32_t n, const char *const *names, uint32_t count,
                        uint32_t *at);
// notice_field_lines (at most 32 names, none longer than 63 bytes), and the offset where the
// header block ends (after its empty line), or n when it has none.
[[nodiscard]] uint32_t notice_field_index(const char *p, uint32_t n, const char *const *names,
                                          uint32_t count, uint32_t *at);

// The header field value v[0, n) with its encoded words ("=?utf-8?B?...?=", "=?...?Q?...?=")
// decoded into their bytes (the character set is not converted) and the blanks between two
// of them dropped, into out. 1, or 0 when out of memory.
[[nodiscard]] int notice_decode_words(const char *v, uint32_t n, stralloc *out);

// The header of the entity p[0, n) (see notice_entity; offsets relative to p). For a
// multipart, its boundary parameter goes into boundary (may be null). 1, or 0 when out of
// memory.
[[nodiscard]] int notice_entity_at(const char *p, uint32_t n, notice_entity *e, stralloc *boundary);
// The same from a header already indexed: the lines of its first Content-Type and
// Content-Transfer-Encoding fields (n: none) and the offset of its body.
[[nodiscard]] int notice_entity_from(const char *p, uint32_t n, uint32_t type_at,
                                     uint32_t encoding_at, uint32_t body, notice_entity *e,
                                     stralloc *boundary);

// Calls fn for each part of the multipart entity e of p (its boundary is boundary): a part
// that is itself a multipart is walked into (up to a fixed depth), a message/* part is not.
// fn gets the part's entity (offsets relative to p) and returns 1 to go on, 0 to stop, -1
// when out of memory. Result: 1, 0 when fn stopped the walk, -1 when out of memory.
using notice_part_fn = int (*)(void *ctx, const char *p, const notice_entity &part);
[[nodiscard]] int notice_parts(const char *p, uint32_t n, const notice_entity &e,
                               const stralloc &boundary, notice_part_fn fn, void *ctx);

// notice_parts over the message's own parts (v.top with v.boundary), from the list the view
// holds when it is whole, else by walking the message.
[[nodiscard]] int notice_each_part(const notice_view &v, notice_part_fn fn, void *ctx);

// The body of e decoded by its transfer encoding, at most max bytes of output, into out.
// 1, or 0 when out of memory.
[[nodiscard]] int notice_decode(const char *p, const notice_entity &e, uint32_t max, stralloc *out);

// True when the media type of e is type/subtype (ASCII case folded; subtype null: any).
[[nodiscard]] bool notice_is(const notice_entity &e, const char *type, const char *subtype);
// True when e is a status part: message/delivery-status, message/global-delivery-status, or
// the message/xdelivery-status some agents write.
[[nodiscard]] bool notice_is_status(const notice_entity &e);
// The value of the hex digit c (either case), or -1 when it is none.
[[nodiscard]] int notice_hex(char c);
// True when s equals the NUL-terminated want under ASCII case folding.
[[nodiscard]] bool notice_same(notice_span s, const char *want);
// The offset of the first occurrence of needle (ASCII case folded) in p[0, n), or n.
[[nodiscard]] uint32_t notice_find(const char *p, uint32_t n, const char *needle);

// The address in the candidate v[0, n): blanks and comments outside quoted strings dropped,
// the part between "<" and ">" when there is one, a source route ("@a,@b:") dropped. It is a
// mailbox only as local@domain with both parts non-empty, no byte below 0x20 or 0x7f
// anywhere (quoted local parts included) and only well-formed UTF-8 (no overlong form, no
// surrogate); a pipe command or a file path (bare or quoted), two addresses ("a@x, b@y",
// "a@x <b@y>", "<a@x> <b@y>"), an encoded word, a local part that is neither a dot-atom nor
// one quoted string, or a domain that is no host name or address literal is none. 1 with
// the mailbox in out, 0 when it is none, -1 out of memory.
[[nodiscard]] int notice_mailbox(const char *v, uint32_t n, stralloc *out);

// ---- The status fields of RFC 3464 (status.cc) ------------------------------------------

// What a recipient's Action says: "failed" and the spellings agents write instead
// ("failure", "error", "expired" when the agent gave up) are failed; "delivered", "relayed",
// "expanded" and "deliverable" are delivered.
enum class notice_action { none, failed, delayed, delivered, other };

// A field group: [start, end) of the fields it was read from (the blank line that ends it
// included), what its first Action says, and the address the list mailed: the
// Original-Recipient when it is a mailbox of type rfc822 or utf-8 (escapes decoded), else
// the Final-Recipient of such a type (addr.n == 0 when the group names neither). first is
// the first group, which holds the per-message fields. addr stays valid until the next call
// of fn.
struct notice_group {
    uint32_t start;
    uint32_t end;
    notice_action act;
    notice_span addr;
    bool first;
};
using notice_group_fn = int (*)(void *ctx, const notice_group &g);

// Calls fn at the end of each field group of the status fields p[0, n): a group ends at a
// blank line or a line of blanks, and where a recipient field begins the next recipient's
// group (agents that leave out the blank line); fields are unfolded. fn returns 1, or 0
// when out of memory. Result: 1, or 0 when out of memory.
[[nodiscard]] int notice_field_groups(const char *p, uint32_t n, notice_group_fn fn, void *ctx);

// What the group says, to the sink: a delay or a delivery is seen; a failure is yielded
// with its address (none: the message still says a recipient failed) and blocks[0, count).
// 1, or 0 when out of memory.
[[nodiscard]] int notice_group_yield(notice_sink *s, const notice_group &g,
                                     const notice_span *blocks, uint32_t count);
