// The old Sendmail's text, "Returned mail: ..." with no list of failed addresses: only the
// transcript between "----- Transcript of session follows -----" and "----- Unsent message
// follows -----" (or "----- Original message follows -----", "----- No message was collected
// -----"). In it each recipient the agent gave up on has a line of its own, a permanent reply
// code and the address before "...": "550 <joe@example.org>... User unknown". Lines quoting
// the other side (">>> ", "<<< ") and lines for a host ("421 example.org (smtp)...
// Deferred") name no failed recipient. A message still queued says "Warning: could not send
// message" in its Subject.
#include "text.h"

namespace {

constexpr uint32_t look = 16 * 1024;

const char transcript[] = "----- Transcript of session follows -----";

bool marks(const notice_view &v) {
    if (!text_subject_starts(v, "Returned mail:") && !text_subject_starts(v, "Warning:")) {
        return false;
    }
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    // The newer text, with its list of addresses, is read by the Sendmail form.
    return text_has(head, transcript) && !text_has(head, "----- The following addresses had");
}

// A line "5xy <address>... text": the address, or an empty span.
notice_span failed_address(const char *p, const notice_line &l) {
    const uint32_t n = l.end - l.start;
    const char *q = p + l.start;
    if (n < 5 || q[0] != '5' || q[1] < '0' || q[1] > '9' || q[2] < '0' || q[2] > '9' ||
        q[3] != ' ') {
        return {q, 0};
    }
    const uint32_t k = notice_find(q + 4, n - 4, "...");
    if (k == n - 4) {
        return {q, 0};
    }
    return text_strip({q + 4, k});
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const char *p = t.p;
    uint32_t i = text_find(t, 0, transcript);
    i = i < t.n ? notice_line_at(p, t.n, i).next : t.n;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_delimiter(p, l)) {
            break;
        }
        const notice_span a = failed_address(p, l);
        if (a.n == 0) {
            continue;
        }
        // The returned message's sender, refused at MAIL FROM, is no failed recipient.
        const int own = text_is_addressee(v, a.p, a.n);
        if (own == -1) {
            return 0;
        }
        const notice_span block = text_span(p, l);
        if (own == 0 && !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_v5sendmail{"v5sendmail", marks, read};
