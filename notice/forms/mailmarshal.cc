// MailMarshal's text: "Your message:" with the returned message's From and Subject,
// "Could not be delivered because of" and the reason, then "The following recipients were
// affected:" and one indented address per line up to a blank line, then "Additional
// Information" and its row of fields.
#include "text.h"

namespace {

constexpr uint32_t intro_span = 1024;
constexpr uint32_t marks_span = 4096;
constexpr char heading[] = "The following recipients were affected:";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span intro = text_head(t, intro_span);
    const notice_span head = text_head(t, marks_span);
    return text_has(intro, "Could not be delivered because of") && text_has(head, heading);
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, heading);
    const uint32_t c = notice_find(t.p, t.n, "Could not be delivered because of");
    if (k == t.n || c > k) {
        return 1;
    }
    const uint32_t from = notice_line_at(t.p, t.n, c).start;
    uint32_t i = text_after_line(t, k, heading);
    const text_para p = text_paragraph(t, i);
    if (p.start != i) {
        return 1;  // the addresses follow the heading at once
    }
    const notice_span block{t.p + from, p.end - from};
    while (i < p.end) {
        const notice_line l = notice_line_at(t.p, p.end, i);
        i = l.next;
        notice_span a{};
        if (text_lone_address(text_trim(t.p, l), &a) && !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mailmarshal{"mailmarshal", marks, read};
