// Gmail's text: "Delivery to the following recipient failed permanently:" (or "recipients"),
// a blank line, then each failed address on an indented line of its own, up to the blank line
// before "Technical details of permanent failure:". The same text with "has been delayed:"
// and "THIS IS A WARNING MESSAGE ONLY" is a delay warning.
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    return text_has(text_head(text_of(v), look), "Delivery to the following recipient");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    const uint32_t at = text_find(head, 0, "Delivery to the following recipient");
    const notice_line h = notice_line_at(t.p, t.n, at);
    const notice_span heading = text_span(t.p, h);
    if (notice_find(heading.p, heading.n, "failed permanently:") == heading.n) {
        return 1;
    }
    return text_listed(t, h.next, s);
}

}  // namespace

extern const notice_form notice_form_gmail{"gmail", marks, read};
