// The notice's own words (words.h).
#include "words.h"

#include "byte.h"
#include "case.h"
#include "own_words.h"
#include "str.h"
#include "text.h"

namespace {

constinit stralloc plain{};
constinit stralloc own_local{};
constinit stralloc own_host{};

// An entity reference at p[i] == '&' into out: the common ones and numeric ASCII ones; the
// offset after it, or i when it is none of them.
uint32_t entity(const char *p, uint32_t n, uint32_t i, char *out) {
    struct named {
        const char *name;
        char c;
    };
    constexpr named names[] = {{"&lt;", '<'},   {"&gt;", '>'},  {"&amp;", '&'},   {"&quot;", '"'},
                               {"&nbsp;", ' '}, {"&#64;", '@'}, {"&apos;", '\''}, {"&#39;", '\''}};
    for (const named &e : names) {
        const uint32_t m = str_len(e.name);
        if (n - i >= m && !case_diffb(p + i, m, e.name)) {
            *out = e.c;
            return i + m;
        }
    }
    return i;
}

// The tags that end a line.
bool breaks_line(const char *p, uint32_t n) {
    uint32_t i = 0;
    if (i < n && p[i] == '/') {
        ++i;
    }
    uint32_t e = i;
    while (e < n && ((p[e] >= 'a' && p[e] <= 'z') || (p[e] >= 'A' && p[e] <= 'Z'))) {
        ++e;
    }
    const notice_span name{p + i, e - i};
    return notice_same(name, "br") || notice_same(name, "p") || notice_same(name, "div") ||
           notice_same(name, "tr") || notice_same(name, "li") || notice_same(name, "table");
}

// The HTML text t as lines into plain. A "<" that opens no tag (an address in brackets,
// written raw) stays as it is.
int html_lines(notice_span t) {
    if (!stralloc_ready(&plain, t.n)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    const char *p = t.p;
    while (i < t.n) {
        const char c = p[i];
        if (c == '<') {
            const uint32_t gt = i + 1 + byte_chr(p + i + 1, t.n - i - 1, '>');
            const notice_span inside{p + i + 1, gt < t.n ? gt - i - 1 : 0};
            const bool tag =
                gt < t.n && inside.n > 0 && byte_chr(inside.p, inside.n, '@') == inside.n;
            if (tag) {
                if (breaks_line(inside.p, inside.n)) {
                    plain.bytes[k++] = '\n';
                }
                i = gt + 1;
                continue;
            }
        }
        if (c == '&') {
            char e = 0;
            const uint32_t after = entity(p, t.n, i, &e);
            if (after > i) {
                plain.bytes[k++] = e;
                i = after;
                continue;
            }
        }
        // Line ends of the source are only layout: the tags say where lines end.
        plain.bytes[k++] = c == '\r' || c == '\n' ? ' ' : c;
        ++i;
    }
    plain.len = k;
    return 1;
}

// True when the line l of p holds a header field's name and its colon.
bool field_line(const char *p, const notice_line &l) {
    uint32_t i = l.start;
    while (i < l.end && p[i] > ' ' && p[i] < 0x7f && p[i] != ':') {
        ++i;
    }
    return i > l.start && i < l.end && p[i] == ':';
}

}  // namespace

int notice_own_list(const char *local, uint32_t local_n, const char *host, uint32_t host_n) {
    return stralloc_copyb(&own_local, local, local_n) && stralloc_copyb(&own_host, host, host_n);
}

int words_of(const notice_view &v, notice_span *out, bool *closed) {
    notice_span t = text_of(v);
    *closed = text_ended(v).n > 0;
    bool again = false;
    const notice_entity &e = v.text_entity;
    if (v.has_text && e.type.n == 0 && e.enc == notice_encoding::identity && e.body > e.header &&
        e.header != v.top.header) {
        // A part that opens with text, not with a header: its "header" is its first lines.
        const notice_line first = notice_line_at(v.msg, e.body, e.header);
        if (first.end > first.start && !field_line(v.msg, first)) {
            const uint32_t n = e.end - e.header;
            t = {v.msg + e.header, n < notice_text_max ? n : notice_text_max};
            again = true;
        }
    }
    if (v.has_text && notice_is(e, "text", "html")) {
        if (!html_lines(t)) {
            return 0;
        }
        t = {plain.bytes, plain.len};
        again = true;
    }
    if (again) {
        const notice_span own = notice_own_words(t);
        *closed = *closed || own.n < t.n;
        t = own;
    }
    *out = t;
    return 1;
}

bool words_never_failed(const char *a, uint32_t n) {
    uint32_t at = n;
    for (uint32_t i = 0; i < n; ++i) {
        at = a[i] == '@' ? i : at;
    }
    if (at == n) {
        return false;
    }
    const notice_span local{a, at};
    const notice_span host{a + at + 1, n - at - 1};
    constexpr const char *systems[] = {"postmaster",  "mailer-daemon", "mailer_daemon",
                                       "mail-daemon", "maildaemon",    "mailerdaemon"};
    for (const char *s : systems) {
        if (notice_same(local, s)) {
            return true;
        }
    }
    if (own_local.len == 0 || own_host.len == 0 || host.n != own_host.len ||
        case_diffb(host.p, host.n, own_host.bytes)) {
        return false;
    }
    return (local.n == own_local.len ||
            (local.n > own_local.len && local.p[own_local.len] == '-')) &&
           !case_diffb(local.p, own_local.len, own_local.bytes);
}
