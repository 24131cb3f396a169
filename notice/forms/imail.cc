// Ipswitch IMail's text: Subject "Undeliverable Mail", usually from an X-Mailer "<SMTP32
// v...>", one line per recipient at the start of a line, either "REASON IN WORDS: ADDRESS"
// ("Unknown user: ...", "Invalid final delivery userid: ...", "Delivery failed 3 attempts: ...") or
// "undeliverable to ADDRESS", then the server's response and "Original message follows."
// before the returned message. A reason is at least two words, so that a header-like line
// of its preamble ("To: ...") names no one. Its warning comes with Subject "Delayed Mail
// (still being retried)".
#include "text.h"

namespace {

constexpr uint32_t marks_span = 4096;

// Without the X-Mailer the subject and the line before the returned message must both be
// there.
bool marks(const notice_view &v) {
    if (text_header_has(v, "<SMTP32 v")) {
        return true;
    }
    const notice_span t = text_of(v);
    return notice_same(v.subject, "undeliverable mail") && t.n > 0 &&
           text_head(t, marks_span).n == t.n &&
           notice_same(text_ended(v), "Original message follows.");
}

bool has_blank(notice_span s) {
    for (uint32_t i = 0; i < s.n; ++i) {
        if (s.p[i] == ' ' || s.p[i] == '\t') {
            return true;
        }
    }
    return false;
}

// The address of a recipient line, or false when it is none.
bool recipient(notice_span line, notice_span *a) {
    if (text_starts(line, "undeliverable to ")) {
        return text_lone_address(text_strip(text_after(line, 17)), a);
    }
    uint32_t colon = 0;
    while (colon < line.n && line.p[colon] != ':') {
        ++colon;
    }
    if (colon == line.n || !has_blank({line.p, colon})) {
        return false;
    }
    return text_lone_address(text_strip(text_after(line, colon + 1)), a);
}

int read(const notice_view &v, notice_sink *s) {
    if (!text_starts(v.subject, "undeliverable mail")) {
        return 1;
    }
    const notice_span t = text_of(v);
    uint32_t i = 0;
    while (i < t.n) {
        const text_para p = text_paragraph(t, i);
        i = p.next;
        // The recipients' paragraph and the server's response after it, found once.
        bool has_next = false;
        text_para q{};
        uint32_t k = p.start;
        while (k < p.end) {
            const notice_line l = notice_line_at(t.p, p.end, k);
            k = l.next;
            notice_span a{};
            if (l.end == l.start || t.p[l.start] == ' ' || t.p[l.start] == '\t' ||
                !recipient(text_trim(t.p, l), &a)) {
                continue;
            }
            if (!has_next) {
                q = text_paragraph(t, p.next);
                has_next = true;
            }
            const notice_span blocks[] = {text_span(t.p, p), text_span(t.p, q)};
            if (!notice_failed(s, a.p, a.n, blocks, 2)) {
                return 0;
            }
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_imail{"imail", marks, read};
