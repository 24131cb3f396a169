// A Japanese agent's text, From "Mail Deliver(y) System": "The original message was received
// at ...", then "---The following addresses had delivery errors---" and one line per failed
// recipient, "address [reason]".
#include "text.h"

namespace {

constexpr uint32_t look = 4 * 1024;

const char heading[] = "---The following addresses had delivery errors---";

bool marks(const notice_view &v) {
    return text_has(text_head(text_of(v), look), heading);
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const char *p = t.p;
    uint32_t i = text_find(t, 0, heading);
    if (i == t.n || !text_has(text_first(t, i), "The original message was received at")) {
        return 1;
    }
    i = notice_line_at(p, t.n, i).next;
    bool listed = false;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_blank(p, l)) {
            if (listed) {
                break;
            }
            continue;
        }
        const notice_span line = text_span(p, l);
        const uint32_t k = notice_find(line.p, line.n, " [");
        if (k == line.n || line.p[line.n - 1] != ']') {
            break;
        }
        listed = true;
        if (!notice_failed(s, line.p, k, &line, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_delivery_errors{"delivery-errors", marks, read};
