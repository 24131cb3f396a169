// A text that many small agents share: a heading ("I'm afraid I wasn't able to
// deliver your message to the following addresses.", "Unable to deliver message to the
// following address(es).", and others), then one paragraph per failed recipient
// that begins with a line "<address>:" of its own, up to "--- Below this line is a copy of
// the message." or "--- Original message follows.", which the text must hold: without it the
// returned message could not be told from the paragraphs. These agents send no warnings:
// what they return they have given up on.
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

const char *const headings[] = {
    "I'm afraid I wasn't able to deliver your message to the following addresses.",
    "Unable to deliver message to the following address(es).",
    "unable to deliver your message to the following addresses",
    "Unfortunately, your mail was not delivered to the following address:",
    "Your mail message to the following address",
    "Your message to the following addresses",
    "This is the machine generated message from mail service",
    "This is the mail delivery agent at",
    "Su mensaje no pudo ser entregado",
};

const char below[] = "--- Below this line is a copy of the message";
const char follows[] = "--- Original message follows";

uint32_t heading(notice_span t) {
    const notice_span head = text_head(t, look);
    for (const char *h : headings) {
        const uint32_t at = text_find(head, 0, h);
        if (at < head.n) {
            return at;
        }
    }
    return t.n;
}

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span ended = text_ended(v);
    return heading(t) < t.n && (text_starts(ended, below) || text_starts(ended, follows));
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const char *p = t.p;
    uint32_t i = heading(t);
    i = i < t.n ? notice_line_at(p, t.n, i).next : t.n;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_delimiter(p, l)) {
            break;
        }
        if (l.end - l.start < 3 || p[l.start] != '<' || p[l.end - 2] != '>' ||
            p[l.end - 1] != ':') {
            continue;
        }
        // The paragraph runs to the blank line after it.
        uint32_t end = l.next;
        while (end < t.n) {
            const notice_line c = notice_line_at(p, t.n, end);
            if (text_blank(p, c)) {
                break;
            }
            end = c.next;
        }
        const notice_span block{p + l.start, end - l.start};
        if (!notice_failed(s, p + l.start, l.end - l.start - 1, &block, 1)) {
            return 0;
        }
        i = end;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_colonlist{"colon-list", marks, read};
