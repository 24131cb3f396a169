// Helpers of the plain-text forms (plainform.h).
#include "plainform.h"

#include "case.h"
#include "str.h"

namespace {

// A mailbox being checked, the message's addressee and its field value.
constinit stralloc checked{};
// These buffers are shared between calls and refilled from length 0, so their contents hold only
// until the next call, and two threads must not run the mailbox checks at once.
constinit stralloc to_value{};
constinit stralloc to_mailbox{};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

notice_span plain_text(const notice_view &v) {
    if (v.has_text) {
        return v.text;
    }
    if (!notice_is(v.top, "multipart", nullptr)) {
        // An empty span rather than a null one: searches in it end at once with t.n, which is 0.
        return {v.msg, 0};
    }
    const uint32_t n = v.top.end - v.top.body;
    return {v.msg + v.top.body, n < notice_text_max ? n : notice_text_max};
}

uint32_t plain_find(notice_span t, uint32_t from, const char *needle) {
    if (from >= t.n) {
        // Without this test t.n - from would wrap around for a from past the end.
        return t.n;
    }
    // A miss in notice_find gives the length searched, so the sum is then t.n: with t.n 100 and
    // from 40, 40 + 60.
    return from + notice_find(t.p + from, t.n - from, needle);
}

bool plain_has(notice_span t, uint32_t max, const char *needle) {
    const uint32_t n = t.n < max ? t.n : max;
    return notice_find(t.p, n, needle) < n;
}

bool plain_starts(const char *p, uint32_t s, uint32_t e, const char *needle) {
    const uint32_t m = str_len(needle);
    // The length is compared first, so that no byte past e is read. It needs s <= e.
    return e - s >= m && !case_diffb(p + s, m, needle);
}

uint32_t plain_skip_blanks(const char *p, uint32_t s, uint32_t e) {
    while (s < e && is_blank(p[s])) {
        ++s;
    }
    return s;
}

notice_span plain_trim(const char *p, uint32_t s, uint32_t e) {
    s = plain_skip_blanks(p, s, e);
    while (e > s && is_blank(p[e - 1])) {
        --e;
    }
    return {p + s, e - s};
}

bool plain_blank(const char *p, const notice_line &l) {
    return plain_skip_blanks(p, l.start, l.end) == l.end;
}

bool plain_delimiter(const char *p, const notice_line &l) {
    // The length test comes first because three bytes are read after it. "--b" passes, "---" does
    // not, and "-- b" fails on its blank below.
    if (l.end - l.start < 3 || p[l.start] != '-' || p[l.start + 1] != '-' ||
        p[l.start + 2] == '-') {
        return false;
    }
    for (uint32_t i = l.start; i < l.end; ++i) {
        if (is_blank(p[i])) {
            return false;
        }
    }
    return true;
}

bool plain_subject_starts(const notice_view &v, const char *needle) {
    return plain_starts(v.subject.p, 0, v.subject.n, needle);
}

int plain_is_mailbox(const char *a, uint32_t n) {
    checked.len = 0;
    return notice_mailbox(a, n, &checked);
}

int plain_is_addressee(const notice_view &v, const char *a, uint32_t n) {
    checked.len = 0;
    const int m = notice_mailbox(a, n, &checked);
    // Results other than 1 are handed on as they are, here and below, so that out of memory stays
    // distinct from no match.
    if (m != 1) {
        return m;
    }
    to_value.len = 0;
    const int r = notice_field(v.msg, v.top.body, "to", &to_value);
    if (r != 1) {
        return r;
    }
    to_mailbox.len = 0;
    const int t = notice_mailbox(to_value.bytes, to_value.len, &to_mailbox);
    if (t != 1) {
        return t;
    }
    return to_mailbox.len == checked.len &&
                   !case_diffb(to_mailbox.bytes, to_mailbox.len, checked.bytes)
               ? 1
               : 0;
}

int plain_listed(notice_span t, uint32_t i, notice_sink *s) {
    const char *p = t.p;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        if (!plain_blank(p, l)) {
            break;
        }
        i = l.next;
    }
    while (i < t.n) {
        // The blank test must stay before the look at p[l.start], which for an empty line is no
        // byte of that line.
        const notice_line l = notice_line_at(p, t.n, i);
        if (plain_blank(p, l) || !is_blank(p[l.start])) {
            return 1;
        }
        i = l.next;
        notice_span a = plain_trim(p, l.start, l.end);
        if (a.n > 2 && a.p[0] == '*' && is_blank(a.p[1])) {
            a = plain_trim(a.p, 2, a.n);
        }
        const notice_span block{p + l.start, l.end - l.start};
        if (!notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}
