// The notice's own words as plain text, for the forms that read prose rather than a layout
// of their own (the paragraph form and the general reader): the view's text, an HTML text
// turned into lines (a <br>, <p>, <div>, <tr> or <li> ends a line, tags are dropped, the
// common entities decoded), a part whose header is missing read from its first byte, and
// all of it cut where a returned or quoted message begins (own_words.h). The span lies in a buffer
// of this file's own and stays valid until the next call. Also the addresses a form must never
// take: the list's own, and the mail system's own (postmaster, MAILER-DAEMON).
#pragma once

#include <stdint.h>

#include "form.h"

// The own words of the message v into *out; *closed tells whether a returned or quoted
// message follows them. 1, or 0 when out of memory.
[[nodiscard]] int words_of(const notice_view &v, notice_span *out, bool *closed);

// True when a[0, n), a mailbox, is the list's own (see notice_own_list) or a mail system's
// (local part postmaster, mailer-daemon and their spellings), which no failure names.
[[nodiscard]] bool words_never_failed(const char *a, uint32_t n);
