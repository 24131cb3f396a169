// Zoho Mail's text: sent with an X-ZohoMail field, "This message was created automatically
// by mail delivery software." and a paragraph ending "This is a permanent error.", then a
// paragraph with one line per recipient, "ADDRESS REASON" or "[Status: Error, Address:
// <ADDRESS>, ResponseCode 421, , Host not reachable.]". The returned message's header
// follows in the same text, so only that one paragraph is read.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 2048;

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return text_has_field(v, "x-zohomail:") &&
           text_has(head, "created automatically by mail delivery software");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, "This is a permanent error.");
    if (k == t.n) {
        return 1;
    }
    const text_para intro = text_paragraph(t, notice_line_at(t.p, t.n, k).start);
    const text_para p = text_paragraph(t, intro.next);
    const notice_span block = text_span(t.p, p);
    uint32_t i = p.start;
    while (i < p.end) {
        const notice_line l = notice_line_at(t.p, p.end, i);
        i = l.next;
        const notice_span line = text_span(t.p, l);
        notice_span a{};
        if (text_starts(line, "[status: ")) {
            // The address is the one in angle brackets after "Address:".
            const uint32_t at = notice_find(line.p, line.n, " address: <");
            const uint32_t b = at + 11;
            uint32_t e = b;
            while (e < line.n && line.p[e] != '>') {
                ++e;
            }
            if (at == line.n || e == line.n || !text_lone_address({line.p + b, e - b}, &a)) {
                continue;
            }
        } else {
            uint32_t w = 0;
            while (w < line.n && line.p[w] != ' ' && line.p[w] != '\t') {
                ++w;
            }
            if (w == line.n || !text_lone_address({line.p, w}, &a)) {
                continue;
            }
        }
        if (!notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_zoho{"zoho", marks, read};
