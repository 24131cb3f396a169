// Line helpers for the plain-text forms (text_scan.h).
#include "text_scan.h"

#include "byte.h"
#include "case.h"
#include "str.h"

namespace {

// Line ends are not blanks here, so trimming leaves a "\r" or "\n" alone if a span holds one.
bool is_wsp(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

notice_span text_trim(const char *p, const notice_line &l) {
    uint32_t s = l.start;
    uint32_t e = l.end;
    while (s < e && is_wsp(p[s])) {
        ++s;
    }
    // The bound is s, not l.start, so a line of nothing but blanks ends with e equal to s: the
    // empty span text_blank tests for.
    while (e > s && is_wsp(p[e - 1])) {
        --e;
    }
    return {p + s, e - s};
}

bool text_blank(const char *p, const notice_line &l) {
    return text_trim(p, l).n == 0;
}

bool text_starts(notice_span s, const char *prefix) {
    const uint32_t m = str_len(prefix);
    // The length is compared first because s has no NUL at its end; case_diffb must not run past
    // the span.
    return s.n >= m && !case_diffb(s.p, m, prefix);
}

bool text_has(notice_span s, const char *needle) {
    // A miss yields s.n, so only a smaller offset is a hit, and an empty s never matches.
    return notice_find(s.p, s.n, needle) < s.n;
}

bool text_line_with(const char *p, uint32_t n, uint32_t i, const char *prefix, notice_line *out) {
    while (i < n) {
        const notice_line l = notice_line_at(p, n, i);
        if (text_starts(text_trim(p, l), prefix)) {
            *out = l;
            return true;
        }
        i = l.next;
    }
    return false;
}

uint32_t text_paragraph_end(const char *p, uint32_t n, uint32_t i) {
    while (i < n) {
        const notice_line l = notice_line_at(p, n, i);
        if (text_blank(p, l)) {
            return l.start;
        }
        i = l.next;
    }
    return n;
}

bool text_bracketed(notice_span s, notice_span *inside, uint32_t *after) {
    const uint32_t lt = byte_chr(s.p, s.n, '<');
    if (lt == s.n) {
        return false;
    }
    // Without a ">" byte_chr gives the length it searched, which makes gt equal to s.n. In "Joe
    // <a@x>" lt is 4 and gt is 8, so the inside has 3 bytes and *after is 9. "<>" succeeds with an
    // empty inside.
    const uint32_t gt = lt + 1 + byte_chr(s.p + lt + 1, s.n - lt - 1, '>');
    if (gt == s.n) {
        return false;
    }
    *inside = {s.p + lt + 1, gt - lt - 1};
    *after = gt + 1;
    return true;
}

notice_span text_head(const notice_view &v, uint32_t max) {
    // A "\r" before a "\n" is not counted, so that a text reads the same with CRLF.
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    uint32_t i = 0;
    // With max 3, "ab\r\ncd" stops at i = 4: the "\r" is passed uncounted and the "\n" is the
    // third byte counted.
    for (uint32_t counted = 0; i < n && counted < max; ++i) {
        if (!(p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')) {
            ++counted;
        }
    }
    return {p, i};
}

bool text_header_has(const notice_view &v, const char *needle) {
    return notice_find(v.msg, v.top.body, needle) < v.top.body;
}
