// An agent's text that opens "NOTICE: Delivery Failure.": "Your delivery to the following
// address has been failed.", then for each recipient a line "Delivery failed: address" and
// the remote host's answer on the lines after it.
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    return text_starts(text_strip(t), "NOTICE: Delivery Failure.");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    uint32_t i = text_find(head, 0, "Your delivery to the following address has been failed.");
    const char *p = t.p;
    while (i < head.n) {
        const notice_line l = notice_line_at(p, head.n, i);
        i = l.next;
        if (text_delimiter(p, l)) {
            break;
        }
        const notice_span line = text_span(p, l);
        if (!text_starts(line, "Delivery failed: ")) {
            continue;
        }
        const notice_span a = text_strip(text_after(line, 17));
        const notice_span why = text_why(t, l.start);
        if (!notice_failed(s, a.p, a.n, &why, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mtanotice{"mtanotice", marks, read};
