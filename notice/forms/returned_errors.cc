// An agent's text, Subject "There was an error sending your mail": "We had trouble
// delivering your message. Full details follow:", then a line "The following recipients
// returned permanent errors: a@example.org, b@example.org. Reason: ..." for each reason.
#include "text.h"

namespace {

constexpr uint32_t look = 8 * 1024;

const char permanent[] = "The following recipients returned permanent errors: ";

bool marks(const notice_view &v) {
    return text_subject_starts(v, "There was an error sending your mail") &&
           text_has(text_head(text_of(v), look), "We had trouble delivering your message.");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    const char *p = t.p;
    uint32_t i = 0;
    for (;;) {
        const uint32_t at = text_find(head, i, permanent);
        if (at == head.n) {
            return 1;
        }
        const notice_line l = notice_line_at(p, t.n, at);
        i = l.next;
        const notice_span line = text_span(p, l);
        uint32_t k = at - l.start + sizeof permanent - 1;
        const uint32_t reason = notice_find(line.p + k, line.n - k, ". Reason:") + k;
        if (reason == line.n) {
            continue;
        }
        // The addresses up to the sentence's full stop, separated by commas.
        while (k < reason) {
            uint32_t e = k;
            while (e < reason && line.p[e] != ',') {
                ++e;
            }
            const notice_span a = text_strip({line.p + k, e - k});
            if (!notice_failed(s, a.p, a.n, &line, 1)) {
                return 0;
            }
            k = e + 1;
        }
    }
}

}  // namespace

extern const notice_form notice_form_returned_errors{"returned-errors", marks, read};
