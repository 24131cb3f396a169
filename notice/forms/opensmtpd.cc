// OpenSMTPD's text: "This is the MAILER-DAEMON, please DO NOT REPLY to this e-mail." (or
// "email"), then, for a failure, "An error has occurred while attempting to deliver a message
// for the following list of recipients:" and one line per recipient in the first column,
// "address: reason", up to "Below is a copy of the original message:". A delay warning says
// "A message is delayed for more than ..." and lists its recipients the same way.
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    return text_has(head, "This is the MAILER-DAEMON, please DO NOT REPLY to this e");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t at = text_find(t, 0, "the following list of recipients:");
    if (at == t.n ||
        !text_has(text_first(t, at), "An error has occurred while attempting to deliver")) {
        return 1;
    }
    const char *p = t.p;
    uint32_t i = notice_line_at(p, t.n, at).next;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_blank(p, l)) {
            continue;
        }
        // The template's own lines are indented; the list ends at the first of them.
        if (p[l.start] == ' ' || p[l.start] == '\t' || text_delimiter(p, l)) {
            break;
        }
        const notice_span line = text_span(p, l);
        const uint32_t colon = notice_find(line.p, line.n, ": ");
        if (colon < line.n && !notice_failed(s, line.p, colon, &line, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_opensmtpd{"opensmtpd", marks, read};
