// Mimecast's text: "An email that you attempted to send to the following address could not
// be delivered:", the address on the next line after "-- ", then "The problem appears to
// be :" and the reason, each on a line of its own after "-- ". One recipient per message.
// A notice that does not say "could not be delivered" names no failure.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 1024;
constexpr char heading[] = "attempted to send to the following address could not be delivered:";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return text_has(head, heading);
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, heading);
    if (k == t.n) {
        return 1;
    }
    const uint32_t from = notice_line_at(t.p, t.n, k).start;
    const notice_line l = notice_line_at(t.p, t.n, text_after_line(t, k, heading));
    const notice_span line = text_trim(t.p, l);
    notice_span a{};
    if (!text_starts(line, "-- ") || !text_lone_address(text_strip(text_after(line, 3)), &a)) {
        return 1;
    }
    // The address and the reason paragraph after it.
    const text_para reason = text_paragraph(t, l.next);
    const notice_span block{t.p + from, reason.end > from ? reason.end - from : l.end - from};
    return notice_failed(s, a.p, a.n, &block, 1);
}

}  // namespace

extern const notice_form notice_form_mimecast{"mimecast", marks, read};
