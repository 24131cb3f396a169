// Helpers of the plain-text forms: the text a plain bounce explains itself in, and the small
// line tests those forms are written with. Every function looks only at the range it is given.
#pragma once

#include <stdint.h>

#include "form.h"

// The text a plain-text form reads: the view's text, or, for a message that declares a
// multipart whose delimiters are missing (real mail is damaged so), its body as it stands, at
// most notice_text_max bytes of it.
[[nodiscard]] notice_span plain_text(const notice_view &v);

// The offset of needle (ASCII case folded) in t[from, t.n), or t.n.
[[nodiscard]] uint32_t plain_find(notice_span t, uint32_t from, const char *needle);
// True when needle occurs in the first max bytes of t.
[[nodiscard]] bool plain_has(notice_span t, uint32_t max, const char *needle);
// True when p[s, e) begins with needle (ASCII case folded).
[[nodiscard]] bool plain_starts(const char *p, uint32_t s, uint32_t e, const char *needle);
// The first offset in p[s, e) that is no blank (space or tab), or e.
[[nodiscard]] uint32_t plain_skip_blanks(const char *p, uint32_t s, uint32_t e);
// p[s, e) without its leading and trailing blanks, as a span.
[[nodiscard]] notice_span plain_trim(const char *p, uint32_t s, uint32_t e);
// True when the line holds nothing but blanks.
[[nodiscard]] bool plain_blank(const char *p, const notice_line &l);
// True when the line looks like a MIME delimiter: "--", then a byte that is no dash, and no
// blank anywhere. A form whose text runs on into a returned message stops at one.
[[nodiscard]] bool plain_delimiter(const char *p, const notice_line &l);
// True when the Subject of the message begins with needle (ASCII case folded).
[[nodiscard]] bool plain_subject_starts(const notice_view &v, const char *needle);
// 1 when a[0, n) is a mailbox (see notice_mailbox), 0 when not, -1 out of memory.
[[nodiscard]] int plain_is_mailbox(const char *a, uint32_t n);
// 1 when a[0, n) is the mailbox the message is addressed to (its first To field), which is
// the sender of the returned message and never one of its failed recipients; 0 when not, -1
// out of memory.
[[nodiscard]] int plain_is_addressee(const notice_view &v, const char *a, uint32_t n);

// The list of failed addresses that a heading ending before i introduces: blank lines, then
// one indented line per address (perhaps marked "* "), up to the next blank or unindented
// line. Each is yielded with its line as its block. 1, or 0 when out of memory.
[[nodiscard]] int plain_listed(notice_span t, uint32_t i, notice_sink *s);
