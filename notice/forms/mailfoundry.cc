// MailFoundry's text: Subject "Message delivery has failed", then per recipient "Unable to
// deliver message to: <ADDRESS>", "Delivery failed for the following reason:" and the
// server's reply, and "This has been a permanent failure.  No further delivery attempts
// will be made." A notice without that last sentence names no failure.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 4096;
constexpr char unable[] = "Unable to deliver message to:";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return notice_same(v.subject, "message delivery has failed") && text_has(head, unable);
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    if (notice_find(t.p, t.n, "This has been a permanent failure.") == t.n) {
        return 1;
    }
    uint32_t i = 0;
    while (i < t.n) {
        const text_para p = text_paragraph(t, i);
        i = p.next;
        const notice_span block = text_span(t.p, p);
        uint32_t k = p.start;
        while (k < p.end) {
            const notice_line l = notice_line_at(t.p, p.end, k);
            k = l.next;
            const notice_span line = text_trim(t.p, l);
            notice_span a{};
            if (text_starts(line, unable) &&
                text_lone_address(text_strip(text_after(line, sizeof unable - 1)), &a) &&
                !notice_failed(s, a.p, a.n, &block, 1)) {
                return 0;
            }
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mailfoundry{"mailfoundry", marks, read};
