// Helpers of the plain-text forms: the text a plain bounce explains itself in, its lines and
// paragraphs, the marker at a line's start, the address on a line of its own, and the few
// header facts those forms test. Every function looks only at the range it is given, and
// every span handed out lies inside it; nothing here allocates but the mailbox checks, which
// use buffers of their own.
#pragma once

#include <stdint.h>

#include "form.h"

// ---- The text ---------------------------------------------------------------------------

// The text a plain-text form reads: the view's text, or, for a multipart without a text part
// whose first text_delimiter_span bytes of body (see text_head) hold no delimiter line (the
// boundary it declares is never used: real mail is damaged so, and some agents write their text
// there), the start of its body, at most notice_text_max bytes. Empty for a multipart whose parts
// hold no text.
constexpr uint32_t text_delimiter_span = 4096;
[[nodiscard]] notice_span text_of(const notice_view &v);
// The line that ended text_of(v) where a returned or quoted message begins (see
// own_words.h), without blanks at either end; empty when the text runs to its end. A form
// whose text always returns the message may look for its heading here.
[[nodiscard]] notice_span text_ended(const notice_view &v);

// The first max bytes of t (all of it when it is shorter).
[[nodiscard]] notice_span text_first(notice_span t, uint32_t max);
// The first bytes of t, at most max of them besides the "\r" of CRLF line ends: where a
// form's opening words stand, alike with either line end.
[[nodiscard]] notice_span text_head(notice_span t, uint32_t max);

// ---- Searching --------------------------------------------------------------------------

// True when needle occurs in s (ASCII case folded).
[[nodiscard]] bool text_has(notice_span s, const char *needle);
// The offset of needle (ASCII case folded) in t[from, t.n), or t.n.
[[nodiscard]] uint32_t text_find(notice_span t, uint32_t from, const char *needle);
// The offset of the start of the line after the first occurrence of needle in t at or after
// from, or t.n when there is none.
[[nodiscard]] uint32_t text_after_line(notice_span t, uint32_t from, const char *needle);
// The first line at or after offset i of p[0, n) whose trimmed text begins with prefix:
// true with it in *out, false when none does.
[[nodiscard]] bool text_line_with(const char *p, uint32_t n, uint32_t i, const char *prefix,
                                  notice_line *out);

// ---- Lines ------------------------------------------------------------------------------

// True when s begins with the NUL-terminated prefix (ASCII case folded).
[[nodiscard]] bool text_starts(notice_span s, const char *prefix);
// s after its first n bytes (n at most s.n).
[[nodiscard]] notice_span text_after(notice_span s, uint32_t n);
// The first offset in p[s, e) that is no blank (space or tab), or e.
[[nodiscard]] uint32_t text_skip_blanks(const char *p, uint32_t s, uint32_t e);
// s without leading and trailing blanks.
[[nodiscard]] notice_span text_strip(notice_span s);
// The line l of p without blanks at either end.
[[nodiscard]] notice_span text_trim(const char *p, const notice_line &l);
// True when the line holds nothing but blanks.
[[nodiscard]] bool text_blank(const char *p, const notice_line &l);
// True when the line looks like a MIME delimiter: "--", then a byte that is no dash, and no
// blank anywhere. A form whose text runs on into a returned message stops at one.
[[nodiscard]] bool text_delimiter(const char *p, const notice_line &l);

// ---- Paragraphs -------------------------------------------------------------------------

// A paragraph of t: its first non-blank line starts at start, its last line ends at end
// (line end excluded); next is the offset after the blank line that ends it (or t.n).
// start == end == next == t.n when only blank lines are left from i on.
struct text_para {
    uint32_t start;
    uint32_t end;
    uint32_t next;
};
[[nodiscard]] text_para text_paragraph(notice_span t, uint32_t i);
// The paragraph a of the text at p, or its line l (line end excluded), as a span.
[[nodiscard]] notice_span text_span(const char *p, const text_para &a);
[[nodiscard]] notice_span text_span(const char *p, const notice_line &l);
// The offset where the paragraph holding offset i of p[0, n) ends: the start of the next
// blank line, or n.
[[nodiscard]] uint32_t text_paragraph_end(const char *p, uint32_t n, uint32_t i);

// The lines that say why the recipient named on the line that holds offset i of t failed:
// from that line to the end of its paragraph; where the paragraph holds that line alone or ends in
// a heading (a colon: "because:"), the text after it too. At most text_why_max bytes.
constexpr uint32_t text_why_max = 2048;
[[nodiscard]] notice_span text_why(notice_span t, uint32_t i);

// ---- Addresses --------------------------------------------------------------------------

// What stands between the first "<" of s and the first ">" after it: true with it in
// *inside and the offset just past the ">" (relative to s.p) in *after; false when s holds
// no such pair.
[[nodiscard]] bool text_bracketed(notice_span s, notice_span *inside, uint32_t *after);
// True when s is one address and nothing else: one word that holds an "@", perhaps within
// double quotes or angle brackets, perhaps followed by a colon. *a is the address without
// them (the mailbox check comes later, in notice_failed).
[[nodiscard]] bool text_lone_address(notice_span s, notice_span *a);
// 1 when a[0, n) is a mailbox (see notice_mailbox), 0 when not, -1 out of memory.
[[nodiscard]] int text_is_mailbox(const char *a, uint32_t n);
// 1 when a[0, n) is the mailbox the message is addressed to (its first To field), which is
// the sender of the returned message and never one of its failed recipients; 0 when not, -1
// out of memory.
[[nodiscard]] int text_is_addressee(const notice_view &v, const char *a, uint32_t n);
// The list of failed addresses that a heading ending before i introduces: blank lines, then
// one indented line per address (perhaps marked "* "), up to the next blank or unindented
// line. Each is yielded with its line and the text under the list (its first text_why_max
// bytes), which says why, as its blocks. 1, or 0 when out of memory.
[[nodiscard]] int text_listed(notice_span t, uint32_t i, notice_sink *s);

// ---- The message ------------------------------------------------------------------------

// The part of the message's header where the forms look: agents put their fields near the
// top, below the trace fields that relays add.
constexpr uint32_t text_header_span = 32 * 1024;

// True when the Subject of the message begins with needle (ASCII case folded).
[[nodiscard]] bool text_subject_starts(const notice_view &v, const char *needle);
// True when the first text_header_span bytes of the message's own header have a field whose
// name is name (given with its colon, e.g. "x-zohomail:"; ASCII case folded) at the start of
// a line.
[[nodiscard]] bool text_has_field(const notice_view &v, const char *name);
// True when needle occurs in the first text_header_span bytes of the message's own header
// (ASCII case folded), in a field's name or its value.
[[nodiscard]] bool text_header_has(const notice_view &v, const char *needle);
// 1 when the message is a multipart with a status part (message/delivery-status or
// message/global-delivery-status) of its own, which then speaks for its recipients; 0 when
// not; -1 when out of memory.
[[nodiscard]] int text_has_status_part(const notice_view &v);
