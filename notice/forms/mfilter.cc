// The text of m-FILTER (and of mail systems built on it, which name themselves otherwise):
// Subject "failure notice", a few lines in Japanese, each recipient alone on a line, then
// sections headed "-------server message", "-------SMTP command" and "-------original mail
// info" (or "-------original message"), the last one holding the returned message. The
// notice is sent when the agent has given up, whatever the server's reply was.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 4096;
constexpr char server[] = "\n-------server message";

bool marks(const notice_view &v) {
    if (!notice_same(v.subject, "failure notice")) {
        return false;
    }
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return text_has(head, server) && text_starts(text_ended(v), "-------original ");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span all = text_of(v);
    const uint32_t k = notice_find(all.p, all.n, server);
    if (k == all.n) {
        return 1;
    }
    // The server's reply: the section after its heading.
    const text_para reply = text_paragraph(all, text_after_line(all, k + 1, "-------"));
    // The command the reply answered: its section, the line end before its heading and all.
    const uint32_t c = notice_find(all.p, all.n, "\n-------SMTP command");
    notice_span command{all.p, 0};
    if (c < all.n) {
        const text_para cp = text_paragraph(all, text_after_line(all, c + 1, "-------"));
        command = {all.p + c, cp.end > c ? cp.end - c : 0};
    }
    const notice_span t{all.p, k};
    uint32_t i = 0;
    while (i < t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        i = l.next;
        notice_span a{};
        if (l.end == l.start || t.p[l.start] == ' ' || t.p[l.start] == '\t' ||
            !text_lone_address(text_trim(t.p, l), &a)) {
            continue;
        }
        const notice_span blocks[] = {text_span(t.p, l), text_span(all.p, reply), command};
        if (!notice_failed(s, a.p, a.n, blocks, 3)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mfilter{"mfilter", marks, read};
