// The decisions every form shares, made in one place: whether a recipient a form found is a
// final failure or still being tried, whether a message is a delay warning although no form
// found its recipients, and whether a marked auto-reply is one or a bounce. The forms yield
// a recipient and the blocks of words that name it; what those words mean is weighed here,
// from one table of delay words in the languages the forms know, the status codes and the
// SMTP reply codes. The table (table.cc) applies them to what the forms yield; a form that
// reads structured fields (a status part's Action, a failure header) yields final failures.
#pragma once

#include <stdint.h>

#include "form.h"

// What a text says about the delivery: delay when it holds a word of the shared table of
// delay words ("will retry", "still trying", "has not yet been delivered", "THIS IS A WARNING
// ONLY", "enqueued and undeliverable for", their translations), final when it holds one that
// says the agent gave up or failed for good ("permanent error", "failed permanently", "giving
// up", ...). Both may hold, in a notice that speaks of several recipients.
struct notice_words {
    bool delay;
    bool final;
};
[[nodiscard]] notice_words notice_words_of(notice_span t);

// The words of the message as a whole: its Subject (encoded words decoded, see the view) and
// its own words (text_of, own_words.h); a Subject that begins "Warning:" is a delay word.
[[nodiscard]] notice_words notice_message_words(const notice_view &v);

// The class of the first status code ("5.1.1", "4.4.7") in t, else of the first SMTP reply
// code ("550 ", "451-") that starts a word: 5, 4, or 0 when t holds neither.
[[nodiscard]] int notice_code_class(notice_span t);

// Whether the recipient a form yielded with blocks[0, count) has failed for good, in a
// message whose words are m: a notice whose words say only that delivery goes on is a delay
// warning, whatever its codes; in one that speaks of both, the recipient's own blocks decide
// (a 4xx or 4.x.x code, or delay words, without a 5xx or 5.x.x one: temporary); else it has
// failed, as the form says.
enum class notice_verdict { permanent, temporary };
[[nodiscard]] notice_verdict notice_decide(notice_words m, const notice_span *blocks,
                                           uint32_t count);

// True when the message comes from a mail system: its From names MAILER-DAEMON, a postmaster,
// a mail-system@ or mailer@ mailbox or "Mail Delivery", or is empty (a null sender), or its
// Subject is a delivery report's ("Undeliverable", "Returned mail", "Delivery Status
// Notification", ..., in the languages the forms know), or the message is a
// multipart/report, or its own words hold a 5.x.x status code. Such a message that names a failed
// recipient is a bounce even when it is marked auto-replied.
[[nodiscard]] bool notice_from_mail_system(const notice_view &v);

// True when the Subject is an auto-reply's ("Automatic reply:", "Out of Office",
// "Abwesenheitsnotiz", and their French, Spanish, Italian, Portuguese and Dutch words).
[[nodiscard]] bool notice_autoreply_subject(const notice_view &v);
