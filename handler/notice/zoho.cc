// Zoho Mail's text: sent with an X-ZohoMail field, "This message was created automatically
// by mail delivery software." and a paragraph ending "This is a permanent error.", then a
// paragraph with one line per recipient, "ADDRESS REASON". The returned message's header
// follows in the same text, so only that one paragraph is read.
#include "vendor_text.h"

namespace {

constexpr uint32_t marks_span = 2048;

bool marks(const notice_view &v) {
    const notice_span t = vendor_text(v);
    const uint32_t n = t.n < marks_span ? t.n : marks_span;
    return vendor_has_field(v, "x-zohomail:") &&
           notice_find(t.p, n, "created automatically by mail delivery software") < n;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = vendor_text(v);
    const uint32_t k = notice_find(t.p, t.n, "This is a permanent error.");
    if (k == t.n) {
        return 1;
    }
    const vendor_para intro = vendor_paragraph(t, notice_line_at(t.p, t.n, k).start);
    const vendor_para p = vendor_paragraph(t, intro.next);
    const notice_span block{t.p + p.start, p.end - p.start};
    uint32_t i = p.start;
    while (i < p.end) {
        const notice_line l = notice_line_at(t.p, p.end, i);
        i = l.next;
        uint32_t w = l.start;
        while (w < l.end && t.p[w] != ' ' && t.p[w] != '\t') {
            ++w;
        }
        notice_span a{};
        if (w < l.end && vendor_lone_address({t.p + l.start, w - l.start}, &a) &&
            !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_zoho{"zoho", marks, read};
