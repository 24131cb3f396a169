// Active!Hunter's text: sent with an X-AHMAILID field, "----- The following addresses had
// permanent fatal errors -----", then one line per recipient, ">>> ADDRESS <ADDRESS>", then
// "----- Transcript of session follows -----" with the server's reply. A warning lists its
// addresses under "transient non-fatal errors" instead.
#include "text.h"

namespace {

constexpr char heading[] = "----- The following addresses had permanent fatal errors -----";

bool marks(const notice_view &v) {
    return text_has_field(v, "x-ahmailid:");
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, heading);
    if (k == t.n) {
        return 1;
    }
    const uint32_t from = notice_line_at(t.p, t.n, k).start;
    const uint32_t tr = notice_find(t.p + from, t.n - from, "----- Transcript of session follows");
    const text_para reply =
        text_paragraph(t, text_after_line(t, from, "----- Transcript of session follows"));
    const uint32_t end = from + tr;
    const notice_span blocks[] = {{t.p + from, end - from}, text_span(t.p, reply)};
    uint32_t i = text_after_line(t, k, heading);
    while (i < end) {
        const notice_line l = notice_line_at(t.p, end, i);
        i = l.next;
        const notice_span line = text_trim(t.p, l);
        if (!text_starts(line, ">>> ")) {
            continue;
        }
        // The first word after ">>> " is the address; the bracketed one repeats it.
        const notice_span rest = text_after(line, 4);
        uint32_t w = 0;
        while (w < rest.n && rest.p[w] != ' ' && rest.p[w] != '\t') {
            ++w;
        }
        notice_span a{};
        if (text_lone_address({rest.p, w}, &a) && !notice_failed(s, a.p, a.n, blocks, 2)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_activehunter{"activehunter", marks, read};
