// Domino's text, Subject "DELIVERY FAILURE: ...": "Your message", its subject, "was not
// delivered to:", the failed addresses on indented lines, then "because:" and the reason.
// A message still queued is "DELIVERY DELAYED".
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    return text_subject_starts(v, "DELIVERY FAILURE:") ||
           text_subject_starts(v, "DELIVERY_FAILURE:") ||
           text_subject_starts(v, "DELIVERY DELAYED:");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    if (!text_starts(text_strip(t), "Your message")) {
        return 1;
    }
    const uint32_t at = text_find(head, 0, "was not delivered to:");
    if (at == head.n || text_find(head, at, "because:") == head.n) {
        return 1;
    }
    return text_listed(t, notice_line_at(t.p, t.n, at).next, s);
}

}  // namespace

extern const notice_form notice_form_domino{"domino", marks, read};
