// The text of Exchange 2007 and later and of Office 365: a part for people that says what
// happened ("Delivery has failed to these recipients or groups:", "... rejected your
// message to the following email addresses:", "Your message to ... couldn't be
// delivered."), then either
// - "Diagnostic information for administrators:", a paragraph naming the generating
//   server, and one paragraph per recipient whose first line is its address alone, until
//   "Original message headers:"; or, in the newer notices,
// - "Original Message Details" with a line "Recipient Address: ADDRESS".
// A delay says "Delivery is delayed to these recipients" or "hasn't been delivered yet"
// instead, with the same parts after it: it is no failure. The headings are translated into
// the language of the server; when none of the English ones is there and the message's
// header says it is a non-delivery report, a recipient is taken only where its address,
// alone at the start of a line, is followed in its paragraph by the remote server's
// permanent reply ("#550 5.1.1 ..." or "Remote Server returned '550 ...'").
#include "text.h"

namespace {

constexpr uint32_t marks_span = 2048;
constexpr char diagnostic[] = "Diagnostic information for administrators:";
constexpr char details[] = "\nOriginal Message Details";

constexpr char is_ndr[] = "x-ms-exchange-message-is-ndr:";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    // The part for people comes first; "recipients or groups" and "recipients or
    // distribution lists" are both in it, as is "your message to".
    return text_has(head, "recipients or ") || text_has(head, "your message to") ||
           text_has_field(v, is_ndr);
}

bool has(notice_span t, const char *needle) {
    return notice_find(t.p, t.n, needle) < t.n;
}

// The recipients of the diagnostic part that starts after the heading at start.
int diagnostic_part(notice_span t, uint32_t start, notice_sink *s) {
    const notice_span diag = t;
    const text_para server = text_paragraph(diag, start);
    if (!text_starts(text_span(t.p, server), "generating server:")) {
        return 1;
    }
    const notice_span server_block = text_span(t.p, server);
    uint32_t i = server.next;
    while (i < diag.n) {
        const text_para p = text_paragraph(diag, i);
        i = p.next;
        if (p.start == diag.n) {
            break;
        }
        const notice_line first = notice_line_at(diag.p, p.end, p.start);
        notice_span a{};
        if (!text_lone_address(text_trim(diag.p, first), &a)) {
            continue;
        }
        const notice_span blocks[] = {server_block, text_span(t.p, p)};
        if (!notice_failed(s, a.p, a.n, blocks, 2)) {
            return 0;
        }
    }
    return 1;
}

// The recipient of the details paragraph that starts at start.
int details_part(notice_span t, uint32_t start, notice_sink *s) {
    const text_para p = text_paragraph(t, start);
    uint32_t i = p.start;
    while (i < p.end) {
        const notice_line l = notice_line_at(t.p, p.end, i);
        i = l.next;
        const notice_span line = text_trim(t.p, l);
        notice_span a{};
        if (text_starts(line, "recipient address:") &&
            text_lone_address(text_strip(text_after(line, 18)), &a)) {
            // The error's paragraph comes next.
            const text_para e = text_paragraph(t, p.next);
            const notice_span blocks[] = {text_span(t.p, p), text_span(t.p, e)};
            return notice_failed(s, a.p, a.n, blocks, 2);
        }
    }
    return 1;
}

// A permanent reply of a remote server as Exchange writes it below a recipient.
bool permanent_reply(notice_span line) {
    if (line.n >= 5 && line.p[0] == '#' && line.p[1] == '5' && line.p[4] == ' ') {
        return true;
    }
    return notice_find(line.p, line.n, " returned '5") < line.n;
}

// The recipients of a notice in another language (see the top).
int translated(notice_span t, notice_sink *s) {
    uint32_t i = 0;
    while (i < t.n) {
        const text_para p = text_paragraph(t, i);
        i = p.next;
        if (p.start == t.n) {
            break;
        }
        const notice_line first = notice_line_at(t.p, p.end, p.start);
        notice_span a{};
        if (t.p[p.start] == ' ' || t.p[p.start] == '\t' ||
            !text_lone_address(text_trim(t.p, first), &a)) {
            continue;
        }
        uint32_t k = first.next;
        while (k < p.end) {
            const notice_line l = notice_line_at(t.p, p.end, k);
            k = l.next;
            if (permanent_reply(text_trim(t.p, l))) {
                const notice_span block = text_span(t.p, p);
                if (!notice_failed(s, a.p, a.n, &block, 1)) {
                    return 0;
                }
                break;
            }
        }
    }
    return 1;
}

int read(const notice_view &v, notice_sink *s) {
    // The status part these agents send beside the text names each recipient as it was
    // given (the original recipient): the text is read only when there is none.
    const int status = text_has_status_part(v);
    if (status != 0) {
        return status == -1 ? 0 : 1;
    }
    const notice_span t = text_of(v);
    const uint32_t d = notice_find(t.p, t.n, diagnostic);
    const uint32_t o = notice_find(t.p, t.n, details);
    const uint32_t first = d < o ? d : o;
    const notice_span people{t.p, first};
    // The apostrophes come in several character sets, so the phrases avoid them.
    if (!has(people, "delivery has failed to these recipients") &&
        !has(people, "rejected your message to the following e") &&
        !(has(people, "your message to ") && has(people, " be delivered"))) {
        const bool ndr = text_has_field(v, is_ndr);
        return ndr && !has(people, "Delivery is delayed") ? translated(t, s) : 1;
    }
    if (first == t.n) {
        return 1;
    }
    if (d < t.n) {
        return diagnostic_part(t, text_after_line(t, d, diagnostic), s);
    }
    return details_part(t, o + 1, s);
}

}  // namespace

extern const notice_form notice_form_office365{"office365", marks, read};
