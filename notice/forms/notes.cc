// Lotus Notes' text, Subject "Undeliverable message": between "------- Failure Reasons" and
// "------- Returned Message" the reasons, each followed by the failed address on a line of
// its own.
#include "text.h"

namespace {

constexpr uint32_t look = 2 * 1024;

bool marks(const notice_view &v) {
    return text_subject_starts(v, "Undeliverable message") &&
           text_has(text_head(text_of(v), look), "------- Failure Reasons");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const char *p = t.p;
    uint32_t i = text_find(t, 0, "------- Failure Reasons");
    i = i < t.n ? notice_line_at(p, t.n, i).next : t.n;
    uint32_t reasons = i;  // where the reasons of the next address begin
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_delimiter(p, l)) {
            break;
        }
        const notice_span a = text_strip(text_span(p, l));
        const int m = text_is_mailbox(a.p, a.n);
        if (m == -1) {
            return 0;
        }
        // A reason line ("User not listed in public Name & Address Book") is no mailbox: the
        // address's block is its reasons and its line.
        if (m == 1) {
            const uint32_t from =
                l.start - reasons > text_why_max ? l.start - text_why_max : reasons;
            const notice_span block{p + from, l.end - from};
            if (!notice_failed(s, a.p, a.n, &block, 1)) {
                return 0;
            }
            reasons = l.next;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_notes{"notes", marks, read};
