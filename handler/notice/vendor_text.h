// Line and paragraph helpers for the plain-text forms of vendors: the text a form reads,
// paragraphs (lines up to a blank line), trimmed lines, prefixes and the line that is one
// address. Offsets are into the span given; every result lies inside it. Nothing here
// allocates or keeps state.
#pragma once

#include <stdint.h>

#include "form.h"

// The text a vendor form reads: the view's text, or for a multipart without a text part
// whose first vendor_delimiter_span bytes of body hold no delimiter line (its boundary is
// never used) the start of its body, at most notice_text_max bytes, as some agents write
// their text there. Empty for a multipart whose parts hold no text.
constexpr uint32_t vendor_delimiter_span = 4096;
[[nodiscard]] notice_span vendor_text(const notice_view &v);

// The part of the message's header where the forms look for their fields: agents put them
// near the top, below the trace fields that relays add.
constexpr uint32_t vendor_header_span = 32 * 1024;

// True when the first vendor_header_span bytes of the message's own header have a field
// whose name is name (given with its colon, e.g. "x-zohomail:"; ASCII case folded) at the
// start of a line.
[[nodiscard]] bool vendor_has_field(const notice_view &v, const char *name);

// 1 when the message is a multipart with a status part (message/delivery-status or
// message/global-delivery-status) of its own, which then speaks for its recipients; 0 when
// not; -1 when out of memory. One pass over the message.
[[nodiscard]] int vendor_has_status_part(const notice_view &v);

// A paragraph of t: its first non-blank line starts at start, its last line ends at end
// (line end excluded); next is the offset after the blank line that ends it (or t.n).
// start == end == next == t.n when only blank lines are left from i on.
struct vendor_para {
    uint32_t start;
    uint32_t end;
    uint32_t next;
};
[[nodiscard]] vendor_para vendor_paragraph(notice_span t, uint32_t i);

// True when the line [l.start, l.end) of t holds only blanks.
[[nodiscard]] bool vendor_blank(notice_span t, const notice_line &l);

// The line [l.start, l.end) of t without leading and trailing blanks.
[[nodiscard]] notice_span vendor_trim(notice_span t, const notice_line &l);

// s without leading and trailing blanks.
[[nodiscard]] notice_span vendor_strip(notice_span s);

// True when s starts with want (ASCII case folded).
[[nodiscard]] bool vendor_prefix(notice_span s, const char *want);

// s after its first n bytes (n at most s.n).
[[nodiscard]] notice_span vendor_after(notice_span s, uint32_t n);

// The offset of the start of the line after the first occurrence of needle in t at or after
// from, or t.n when there is none.
[[nodiscard]] uint32_t vendor_after_line(notice_span t, uint32_t from, const char *needle);

// True when s is one address and nothing else: one word that holds an "@", perhaps within
// double quotes or angle brackets, perhaps followed by a colon. *a is the address without
// them (the mailbox check comes later, in notice_failed).
[[nodiscard]] bool vendor_lone_address(notice_span s, notice_span *a);
