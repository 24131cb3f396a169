// An agent's text, From "Mail Delivery System", Subject "Delivery status notification": "This
// is an automatically generated Delivery Status Notification.", then "Delivery to the
// following recipients failed permanently:" (some versions misspell "Delivery") and the
// failed addresses on indented lines, each marked "* ". "has been delayed" is a warning.
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    return text_subject_starts(v, "Delivery status notification") &&
           text_has(text_head(text_of(v), look),
                    "This is an automatically generated Delivery Status Notification.");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    const uint32_t at = text_find(head, 0, " to the following recipients failed permanently:");
    if (at < head.n) {
        return text_listed(t, notice_line_at(t.p, t.n, at).next, s);
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_starred_list{"starred-list", marks, read};
