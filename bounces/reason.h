// Why a delivery failed, in the names the peer parser Sisimai gives its reasons, and what
// that means for the address. reason_of reads the words of diag[0, n) first (an ordered table
// of phrases, the narrow ones before the broad), then the enhanced status code status (a
// NUL-terminated "5.1.1", a reply code "550", or empty); "undefined" when neither says
// anything usable. class_of: "hard" when the address itself is bad (the user or the domain
// does not exist, has moved, takes no mail), "soft" when it may work again, "unknown" for
// "undefined" and for the reasons of messages that are no failure.
#pragma once

#include <stdint.h>

// The command a refusal answered: the client's greeting or the connection, the sender's
// address, the recipient's, the message's text.
enum class smtp_stage { none, connect, mail, rcpt, data };

// stage: what the bounce says elsewhere of the command the reply answered; none leaves it to
// the words of diag.
[[nodiscard]] const char *reason_of(const char *status, const char *diag, uint32_t n,
                                    smtp_stage stage = smtp_stage::none);
// The command p[0, n) says a refusal answered: in a transcript (">>> DATA", "<<< 550 ..."),
// the command sent last before the first refusal; else the first of the agents' phrases
// ("in reply to end of DATA command", "after MAIL FROM:", "refused to talk to me").
[[nodiscard]] smtp_stage reason_stage(const char *p, uint32_t n);
// The transcript's part of reason_stage alone: none where p[0, n) holds no transcript.
[[nodiscard]] smtp_stage reason_transcript(const char *p, uint32_t n);
[[nodiscard]] const char *class_of(const char *reason, const char *status);

// The first enhanced status code (class 2, 4 or 5, then 1 to 3 digits twice, not inside a
// longer run of digits and dots) in p[0, n): its offset and length, or false.
[[nodiscard]] bool reason_find_code(const char *p, uint32_t n, uint32_t *at, uint32_t *len);
// The first SMTP reply code (2xx, 4xx or 5xx standing alone as a word) in p[0, n).
[[nodiscard]] bool reason_find_reply(const char *p, uint32_t n, uint32_t *at);
