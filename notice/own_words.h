// Where a notice's own words end. A bounce explains itself first and then returns the message
// it could not deliver; a reply, an auto-reply or a post may quote another message, a
// bounce among them. Everything from the first line that opens such a returned or quoted
// message on belongs to that message, not to the notice, and no form takes an address from
// it. The rule is one list of lines for every form, so that no form decides its own end.
#pragma once

#include <stdint.h>

#include "notice.h"

// The offset in p[0, n) (a decoded text, LF or CRLF line ends) of the first line that starts
// a returned or quoted message, or n. Such a line is:
// - a heading that says the message follows, in the words agents write ("----- Original
//   message follows -----", "--- Your message follows ---", "--- Below this line is a copy
//   of the message.", "------ This is a copy of the message, including all the headers.",
//   "--- Mensaje original adjunto", the header of the original message "is following", ...);
// - a line of dashes around the words of a mail program's quoting ("-----Original
//   Message-----", "---------- Forwarded message ---------", and their translations);
// - an inline part header "Content-Type: message/rfc822" or "Content-Type:
//   text/rfc822-headers";
// - a line quoted with ">" (a transcript's ">>> " commands are the notice's own words);
// - the attribution line of a reply ("On ..., Joe <joe@example.net> wrote:");
// - the first line of an inline block of header fields that opens a message ("Received:",
//   "Return-Path:" at the start of a line after a blank line, any field after a line of
//   dashes).
[[nodiscard]] uint32_t notice_own_end(const char *p, uint32_t n);

// t cut at notice_own_end: the notice's own words.
[[nodiscard]] notice_span notice_own_words(notice_span t);
