// Line helpers for the plain-text forms: the text a vendor writes is read line by line, a
// line's blanks trimmed, a marker matched at its start, an address cut from between "<" and
// ">". Every span handed out lies within the text it was cut from; nothing is copied, and
// nothing reads past p[0, n).
#pragma once

#include <stdint.h>

#include "form.h"

// The line l of p without blanks (space, tab) at either end.
[[nodiscard]] notice_span text_trim(const char *p, const notice_line &l);
// True when the line holds nothing but blanks.
[[nodiscard]] bool text_blank(const char *p, const notice_line &l);
// True when s begins with the NUL-terminated prefix (ASCII case folded).
[[nodiscard]] bool text_starts(notice_span s, const char *prefix);
// True when needle occurs in s (ASCII case folded).
[[nodiscard]] bool text_has(notice_span s, const char *needle);
// The first line at or after offset i of p[0, n) whose trimmed text begins with prefix:
// true with it in *out, false when none does.
[[nodiscard]] bool text_line_with(const char *p, uint32_t n, uint32_t i, const char *prefix,
                                  notice_line *out);
// The offset where the paragraph holding offset i ends: the start of the next blank line,
// or n.
[[nodiscard]] uint32_t text_paragraph_end(const char *p, uint32_t n, uint32_t i);
// What stands between the first "<" of s and the first ">" after it: true with it in
// *inside and the offset just past the ">" (relative to s.p) in *after; false when s holds
// no such pair.
[[nodiscard]] bool text_bracketed(notice_span s, notice_span *inside, uint32_t *after);
// The first bytes of the view's text, at most max of them besides the "\r" of CRLF line
// ends: where a form's opening words stand.
[[nodiscard]] notice_span text_head(const notice_view &v, uint32_t max);
// True when needle occurs in the message's own header (ASCII case folded).
[[nodiscard]] bool text_header_has(const notice_view &v, const char *needle);
