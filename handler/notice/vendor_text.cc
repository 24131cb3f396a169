// Line and paragraph helpers of the vendor forms (vendor_text.h).
#include "vendor_text.h"

#include "byte.h"

namespace {

bool is_wsp(char c) {
    return c == ' ' || c == '\t';
}

// True when a line of p[0, n) starts with "--" and the boundary b (a delimiter cut at n is
// not seen).
bool delimiter_in(const char *p, uint32_t n, const stralloc &b) {
    // An empty boundary would match at every line that starts with "--", so it counts as no
    // delimiter.
    if (b.len == 0) {
        return false;
    }
    for (uint32_t i = 0; i + 2 <= n; ++i) {
        if (p[i] == '-' && p[i + 1] == '-' && (i == 0 || p[i - 1] == '\n')) {
            uint32_t k = 0;
            // The comparison is exact in case and ends with the boundary, whatever follows: for
            // boundary "b", both "--b--" and "--bc" match.
            while (k < b.len && i + 2 + k < n && p[i + 2 + k] == b.bytes[k]) {
                ++k;
            }
            if (k == b.len) {
                return true;
            }
        }
    }
    return false;
}

// ctx is the bool of vendor_has_status_part. It is set and never cleared, so one matching part is
// enough.
int status_part(void *ctx, const char * /*p*/, const notice_entity &part) {
    if (notice_is(part, "message", "delivery-status") ||
        notice_is(part, "message", "global-delivery-status")) {
        *static_cast<bool *>(ctx) = true;
        return 0;
    }
    return 1;
}

}  // namespace

notice_span vendor_text(const notice_view &v) {
    if (v.has_text || !notice_is(v.top, "multipart", nullptr)) {
        return v.text;
    }
    const char *p = v.msg + v.top.body;
    const uint32_t n = v.len - v.top.body;
    // Only this window is searched, though the span returned below may be longer; a delimiter that
    // starts beyond it does not empty the text.
    const uint32_t m = n < vendor_delimiter_span ? n : vendor_delimiter_span;
    if (delimiter_in(p, m, *v.boundary)) {
        return {v.msg, 0};
    }
    return {p, n < notice_text_max ? n : notice_text_max};
}

bool vendor_has_field(const notice_view &v, const char *name) {
    const uint32_t h = v.top.body < vendor_header_span ? v.top.body : vendor_header_span;
    uint32_t i = 0;
    while (i < h) {
        // The search is relative to i, so a miss gives h - i and k lands on h.
        const uint32_t k = i + notice_find(v.msg + i, h - i, name);
        if (k >= h) {
            return false;
        }
        if (k == 0 || v.msg[k - 1] == '\n') {
            return true;
        }
        // A hit inside a line is stepped over and the search goes on. In "Subject: see X-ZohoMail:
        // x" the name is found at 13 after a space, so the next search starts at 14.
        i = k + 1;
    }
    return false;
}

int vendor_has_status_part(const notice_view &v) {
    if (!notice_is(v.top, "multipart", nullptr) || v.boundary->len == 0) {
        return 0;
    }
    bool found = false;
    if (notice_parts(v.msg, v.len, v.top, *v.boundary, status_part, &found) == -1) {
        return -1;
    }
    return found ? 1 : 0;
}

bool vendor_blank(notice_span t, const notice_line &l) {
    for (uint32_t i = l.start; i < l.end; ++i) {
        if (!is_wsp(t.p[i])) {
            return false;
        }
    }
    return true;
}

vendor_para vendor_paragraph(notice_span t, uint32_t i) {
    // These values already answer for a text with only blank lines left, and next stays t.n when
    // the last paragraph has no blank line after it.
    vendor_para r{t.n, t.n, t.n};
    bool in = false;
    while (i < t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        i = l.next;
        // Blank lines before the paragraph are skipped; the first one after it ends it. From 0,
        // "\none\ntwo\n\nx" gives start 1, end 8 and next 10.
        if (vendor_blank(t, l)) {
            if (in) {
                r.next = l.next;
                return r;
            }
            continue;
        }
        if (!in) {
            r.start = l.start;
            in = true;
        }
        r.end = l.end;
    }
    return r;
}

notice_span vendor_strip(notice_span s) {
    uint32_t b = 0;
    uint32_t e = s.n;
    while (b < e && is_wsp(s.p[b])) {
        ++b;
    }
    while (e > b && is_wsp(s.p[e - 1])) {
        --e;
    }
    return {s.p + b, e - b};
}

notice_span vendor_trim(notice_span t, const notice_line &l) {
    return vendor_strip({t.p + l.start, l.end - l.start});
}

bool vendor_prefix(notice_span s, const char *want) {
    uint32_t i = 0;
    for (; want[i] != 0; ++i) {
        // s ran out before the prefix did, so a shorter s never matches, while an empty prefix
        // matches any s.
        if (i == s.n) {
            return false;
        }
        char c = s.p[i];
        char w = want[i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        w = w >= 'A' && w <= 'Z' ? static_cast<char>(w + 32) : w;
        if (c != w) {
            return false;
        }
    }
    return true;
}

notice_span vendor_after(notice_span s, uint32_t n) {
    // The subtraction is unsigned: an n above s.n would wrap to a huge length, so callers match a
    // prefix or check the length first.
    return {s.p + n, s.n - n};
}

uint32_t vendor_after_line(notice_span t, uint32_t from, const char *needle) {
    // from must not exceed t.n, or the unsigned length wraps. A miss adds up to t.n.
    const uint32_t k = from + notice_find(t.p + from, t.n - from, needle);
    if (k >= t.n) {
        return t.n;
    }
    return notice_line_at(t.p, t.n, k).next;
}

bool vendor_lone_address(notice_span s, notice_span *a) {
    uint32_t b = 0;
    uint32_t e = s.n;
    if (e > b && s.p[e - 1] == ':') {
        --e;
    }
    // Two bytes are required so that a single quote mark cannot serve as both ends of a pair.
    if (e - b >= 2 &&
        ((s.p[b] == '"' && s.p[e - 1] == '"') || (s.p[b] == '<' && s.p[e - 1] == '>'))) {
        ++b;
        --e;
    }
    if (e == b) {
        return false;
    }
    // Just one pair was removed, so a quote or bracket still here is unbalanced or nested, and a
    // blank means more than one word.
    for (uint32_t i = b; i < e; ++i) {
        if (is_wsp(s.p[i]) || s.p[i] == '"' || s.p[i] == '<' || s.p[i] == '>') {
            return false;
        }
    }
    if (byte_chr(s.p + b, e - b, '@') == e - b) {
        return false;
    }
    *a = {s.p + b, e - b};
    return true;
}
