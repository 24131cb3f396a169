// The text of Exchange 2007 and later and of Office 365: a part for people that says what
// happened ("Delivery has failed to these recipients or groups:", "... rejected your
// message to the following email addresses:", "Your message to ... couldn't be
// delivered."), then "Diagnostic information for administrators:", a paragraph naming the
// generating server, and one paragraph per recipient whose first line is its address alone,
// until "Original message headers:". A delay says "Delivery is delayed to these
// recipients" or "hasn't been delivered yet" instead, with the same diagnostic part: it is
// no failure.
#include "vendor_text.h"

namespace {

constexpr uint32_t marks_span = 16 * 1024;
constexpr char diagnostic[] = "Diagnostic information for administrators:";

bool marks(const notice_view &v) {
    const notice_span t = vendor_text(v);
    const uint32_t n = t.n < marks_span ? t.n : marks_span;
    return notice_find(t.p, n, diagnostic) < n;
}

bool has(notice_span t, const char *needle) {
    return notice_find(t.p, t.n, needle) < t.n;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = vendor_text(v);
    const uint32_t d = notice_find(t.p, t.n, diagnostic);
    if (d == t.n) {
        return 1;
    }
    const notice_span people{t.p, d};
    // The apostrophes come in several character sets, so the phrases avoid them.
    if (has(people, "delivery is delayed to these recipients") ||
        has(people, "been delivered yet")) {
        notice_saw(s, notice_kind::delay);
        return 1;
    }
    if (!has(people, "delivery has failed to these recipients") &&
        !has(people, "rejected your message to the following e") &&
        !(has(people, "your message to ") && has(people, " be delivered"))) {
        return 1;
    }
    // The diagnostic part ends where the returned message's header begins.
    const uint32_t start = vendor_after_line(t, d, diagnostic);
    const uint32_t o = start + notice_find(t.p + start, t.n - start, "\nOriginal message headers:");
    const notice_span diag{t.p, o};
    const vendor_para server = vendor_paragraph(diag, start);
    if (!vendor_prefix({t.p + server.start, server.end - server.start}, "generating server:")) {
        return 1;
    }
    const notice_span server_block{t.p + server.start, server.end - server.start};
    uint32_t i = server.next;
    while (i < diag.n) {
        const vendor_para p = vendor_paragraph(diag, i);
        i = p.next;
        if (p.start == diag.n) {
            break;
        }
        const notice_line first = notice_line_at(diag.p, p.end, p.start);
        notice_span a{};
        if (!vendor_lone_address(vendor_trim(diag, first), &a)) {
            continue;
        }
        const notice_span blocks[] = {server_block, {t.p + p.start, p.end - p.start}};
        if (!notice_failed(s, a.p, a.n, blocks, 2)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_office365{"office365", marks, read};
