// Mimecast's text, Subject "[Postmaster] Email Delivery Failure": "This is an automated alert
// notification. Please do not reply.", then "An email that you attempted to send to the
// following address could not be delivered:" and the address on the next line after "-- ".
// The text is quoted-printable without saying so, so the heading may be broken by a soft
// line break; only its start is looked for. A Subject that speaks of a delay is a warning.
#include "plainform.h"

namespace {

constexpr uint32_t look = 4 * 1024;

bool marks(const notice_view &v) {
    return plain_has(plain_text(v), look,
                     "This is an automated alert notification. Please do not reply.");
}

int read(const notice_view &v, notice_sink *s) {
    if (notice_find(v.subject.p, v.subject.n, "Delay") < v.subject.n) {
        notice_saw(s, notice_kind::delay);
        return 1;
    }
    const notice_span t = plain_text(v);
    const notice_span head{t.p, t.n < look ? t.n : look};
    const uint32_t at =
        plain_find(head, 0, "you attempted to send to the following address could not be");
    if (at == head.n) {
        return 1;
    }
    // The heading's line, the line it is continued on, then the address.
    const char *p = t.p;
    uint32_t i = notice_line_at(p, head.n, at).next;
    for (int lines = 0; lines < 2 && i < head.n; ++lines) {
        const notice_line l = notice_line_at(p, head.n, i);
        i = l.next;
        if (plain_starts(p, l.start, l.end, "-- ")) {
            const notice_span a = plain_trim(p, l.start + 3, l.end);
            const notice_span line{p + l.start, l.end - l.start};
            return notice_failed(s, a.p, a.n, &line, 1);
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mimecast{"mimecast", marks, read};
