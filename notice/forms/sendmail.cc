// Sendmail's text: under "----- The following addresses had permanent fatal errors -----"
// one entry per failed recipient, the address on a line of its own, then indented lines
// "(reason: ...)" and "(expanded from: ...)"; the list ends at a blank line. The recipient the
// sender addressed is the one it was expanded from, when that is a mailbox, as the status
// part's Original-Recipient is. "transient non-fatal errors" lists the recipients still
// being tried: a warning. Older versions list "had delivery problems", each entry
// "<address>  (unrecoverable error)" when it failed for good.
#include "text.h"

namespace {

constexpr uint32_t look = 16 * 1024;

const char permanent[] = "----- The following addresses had permanent fatal errors -----";
const char transient[] = "----- The following addresses had transient non-fatal errors -----";
const char problems[] = "----- The following addresses had delivery problems -----";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    return text_has(head, permanent) || text_has(head, transient) || text_has(head, problems);
}

// The line after the heading at offset at, or t.n when there is none.
uint32_t after_heading(notice_span t, uint32_t at) {
    return at < t.n ? notice_line_at(t.p, t.n, at).next : t.n;
}

// The entries of the permanent list from i: each ends where the next unindented line or the
// blank line that ends the list begins.
int read_permanent(notice_span t, uint32_t i, notice_sink *s) {
    const char *p = t.p;
    const uint32_t at = text_find(t, i, "----- Transcript of session follows -----");
    const notice_span transcript = at < t.n ? text_why(t, at) : notice_span{p, 0};
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        if (text_blank(p, l)) {
            return 1;
        }
        // The entry's indented lines.
        notice_span expanded{p, 0};
        uint32_t end = l.next;
        while (end < t.n) {
            const notice_line c = notice_line_at(p, t.n, end);
            if (c.start == c.end || (p[c.start] != ' ' && p[c.start] != '\t')) {
                break;
            }
            const uint32_t k = text_skip_blanks(p, c.start, c.end);
            if (text_starts({p + k, c.end - k}, "(expanded from:")) {
                uint32_t e = c.end;
                if (e > k && p[e - 1] == ')') {
                    --e;
                }
                expanded = text_strip({p + k + 15, e - (k + 15)});
            }
            end = c.next;
        }
        const notice_span block{p + l.start, end - l.start};
        notice_span addr = text_strip(text_span(p, l));
        if (expanded.n > 0) {
            const int m = text_is_mailbox(expanded.p, expanded.n);
            if (m == -1) {
                return 0;
            }
            if (m == 1) {
                addr = expanded;
            }
        }
        // An entry of the address alone: the transcript says why.
        const notice_span blocks[] = {block, end == l.next ? transcript : notice_span{p, 0}};
        if (!notice_failed(s, addr.p, addr.n, blocks, 2)) {
            return 0;
        }
        i = end;
    }
    return 1;
}

// "<address>  (unrecoverable error)" lines up to the blank line that ends the list.
int read_problems(notice_span t, uint32_t i, notice_sink *s) {
    const char *p = t.p;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        if (text_blank(p, l)) {
            return 1;
        }
        i = l.next;
        const notice_span line = text_span(p, l);
        const uint32_t k = notice_find(line.p, line.n, "(unrecoverable error)");
        if (p[l.start] != '<' || k == line.n) {
            continue;
        }
        const notice_span block = line;
        if (!notice_failed(s, line.p, k, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    const uint32_t at = notice_find(head.p, head.n, permanent);
    if (at < head.n) {
        return read_permanent(t, after_heading(t, at), s);
    }
    const uint32_t old = notice_find(head.p, head.n, problems);
    if (old < head.n) {
        return read_problems(t, after_heading(t, old), s);
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_sendmail{"sendmail", marks, read};
