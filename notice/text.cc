// Helpers of the plain-text forms (text.h).
#include "text.h"

#include "byte.h"
#include "case.h"
#include "chars.h"
#include "str.h"

namespace {

// A mailbox being checked.
constinit stralloc checked{};

// The answer travels through ctx, which must point to a bool that the caller has set to false:
// only true is ever written here.
int status_part(void *ctx, const char * /*p*/, const notice_entity &part) {
    if (notice_is_status(part)) {
        *static_cast<bool *>(ctx) = true;
        return 0;
    }
    return 1;
}

// The result is both a length and an end offset from v.msg. A body that starts at 50000 gives
// 32768, one at 900 gives 900.
uint32_t header_span(const notice_view &v) {
    return v.top.body < text_header_span ? v.top.body : text_header_span;
}

}  // namespace

notice_span text_of(const notice_view &v) {
    return v.has_text || !notice_is(v.top, "multipart", nullptr) ? v.text : v.bare_text;
}

// The condition must stay the same as in text_of, or the line handed out would belong to the other
// text.
notice_span text_ended(const notice_view &v) {
    return v.has_text || !notice_is(v.top, "multipart", nullptr) ? v.text_ended : v.bare_ended;
}

notice_span text_first(notice_span t, uint32_t max) {
    return {t.p, t.n < max ? t.n : max};
}

notice_span text_head(notice_span t, uint32_t max) {
    // A "\r" before a "\n" is not counted, so that a text reads the same with CRLF. Line by
    // line: a line end is looked for among the bytes the window may still take.
    uint32_t i = 0;
    uint32_t left = max;
    while (i < t.n && left > 0) {
        // One byte more than left is searched, because a "\r" is free. With left at 5, "abcd\r\n"
        // has its "\n" at index 5, which a search of 5 bytes would miss.
        const uint32_t room = t.n - i < left + 1 ? t.n - i : left + 1;
        const uint32_t k = byte_chr(t.p + i, room, '\n');
        if (k == room) {
            i += room < left ? room : left;
            break;
        }
        const uint32_t counted = k - (k > 0 && t.p[i + k - 1] == '\r' ? 1 : 0);
        if (counted >= left) {
            i += left;
            break;
        }
        // Both line ends cost one. With max 4, "ab\r\ncd" gives the five bytes "ab\r\nc" and
        // "ab\ncd" gives the four bytes "ab\nc".
        left -= counted + 1;
        i += k + 1;
    }
    return {t.p, i};
}

bool text_has(notice_span s, const char *needle) {
    return notice_find(s.p, s.n, needle) < s.n;
}

uint32_t text_find(notice_span t, uint32_t from, const char *needle) {
    // Without this test t.n - from would wrap round for a from past the end. When the needle is
    // absent the sum below also comes to t.n.
    if (from >= t.n) {
        return t.n;
    }
    return from + notice_find(t.p + from, t.n - from, needle);
}

uint32_t text_after_line(notice_span t, uint32_t from, const char *needle) {
    const uint32_t k = text_find(t, from, needle);
    if (k >= t.n) {
        return t.n;
    }
    return notice_line_at(t.p, t.n, k).next;
}

// *out is written only on success, so a caller must not read it after false.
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

bool text_starts(notice_span s, const char *prefix) {
    const uint32_t m = str_len(prefix);
    // The length is tested first, so the comparison never reads past the end of s.
    return s.n >= m && !case_diffb(s.p, m, prefix);
}

notice_span text_after(notice_span s, uint32_t n) {
    return {s.p + n, s.n - n};
}

uint32_t text_skip_blanks(const char *p, uint32_t s, uint32_t e) {
    while (s < e && notice_blank(p[s])) {
        ++s;
    }
    return s;
}

notice_span text_strip(notice_span s) {
    const uint32_t b = text_skip_blanks(s.p, 0, s.n);
    uint32_t e = s.n;
    // Stopping at b keeps a span of nothing but blanks from running backwards: it comes out empty.
    while (e > b && notice_blank(s.p[e - 1])) {
        --e;
    }
    return {s.p + b, e - b};
}

notice_span text_trim(const char *p, const notice_line &l) {
    return text_strip({p + l.start, l.end - l.start});
}

bool text_blank(const char *p, const notice_line &l) {
    return text_skip_blanks(p, l.start, l.end) == l.end;
}

// "--abc" passes. "---" fails on its third dash, and "-- " fails in the loop on its blank.
bool text_delimiter(const char *p, const notice_line &l) {
    if (l.end - l.start < 3 || p[l.start] != '-' || p[l.start + 1] != '-' ||
        p[l.start + 2] == '-') {
        return false;
    }
    for (uint32_t i = l.start; i < l.end; ++i) {
        if (notice_blank(p[i])) {
            return false;
        }
    }
    return true;
}

// For "\nab\ncd\n\nef" from 0 this gives start 1, end 6 and next 8. Passing next back in as i
// walks the text paragraph by paragraph.
text_para text_paragraph(notice_span t, uint32_t i) {
    text_para r{t.n, t.n, t.n};
    bool in = false;
    while (i < t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        i = l.next;
        if (text_blank(t.p, l)) {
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

notice_span text_span(const char *p, const text_para &a) {
    return {p + a.start, a.end - a.start};
}

notice_span text_span(const char *p, const notice_line &l) {
    return {p + l.start, l.end - l.start};
}

// When i is already on a blank line, the result is that line's own start; unlike text_paragraph,
// this does not skip leading blank lines.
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

notice_span text_why(notice_span t, uint32_t i) {
    // Only a window of text_why_max bytes from the line's start is looked at, so that a form
    // that asks for each of many recipients pays a bounded price for each.
    uint32_t start = i;
    while (start > 0 && i - start < text_why_max && t.p[start - 1] != '\n') {
        --start;
    }
    // The window counts a CRLF line end as one byte, so that a text reads alike with either.
    const uint32_t limit = start + text_head({t.p + start, t.n - start}, text_why_max).n;
    const notice_line l = notice_line_at(t.p, limit, start);
    uint32_t end = text_paragraph_end(t.p, limit, l.start);
    // A heading ("Technical details:", "because:") says that the why comes after it.
    uint32_t last = end;
    while (last > l.start &&
           (t.p[last - 1] == '\n' || t.p[last - 1] == '\r' || notice_blank(t.p[last - 1]))) {
        --last;
    }
    if (end <= l.next || (last > l.start && t.p[last - 1] == ':')) {
        end = limit;
    }
    return {t.p + start, end - start};
}

bool text_bracketed(notice_span s, notice_span *inside, uint32_t *after) {
    const uint32_t lt = byte_chr(s.p, s.n, '<');
    if (lt == s.n) {
        return false;
    }
    // byte_chr gives the length searched when it finds nothing, so a missing ">" makes gt equal to
    // s.n. An empty pair "<>" succeeds with an empty inside.
    const uint32_t gt = lt + 1 + byte_chr(s.p + lt + 1, s.n - lt - 1, '>');
    if (gt == s.n) {
        return false;
    }
    *inside = {s.p + lt + 1, gt - lt - 1};
    *after = gt + 1;
    return true;
}

bool text_lone_address(notice_span s, notice_span *a) {
    uint32_t b = 0;
    uint32_t e = s.n;
    // The colon goes first, so that the closing quote or bracket in "<a@b>:" is the last byte for
    // the test below.
    if (e > b && s.p[e - 1] == ':') {
        --e;
    }
    // The minimum of two bytes keeps a single quote mark from serving as both ends. One pair is
    // taken off; a second one inside makes the loop below refuse the text.
    if (e - b >= 2 &&
        ((s.p[b] == '"' && s.p[e - 1] == '"') || (s.p[b] == '<' && s.p[e - 1] == '>'))) {
        ++b;
        --e;
    }
    if (e == b) {
        return false;
    }
    for (uint32_t i = b; i < e; ++i) {
        if (notice_blank(s.p[i]) || s.p[i] == '"' || s.p[i] == '<' || s.p[i] == '>') {
            return false;
        }
    }
    if (byte_chr(s.p + b, e - b, '@') == e - b) {
        return false;
    }
    *a = {s.p + b, e - b};
    return true;
}

// The static buffer is shared with text_is_addressee, and each check overwrites what the last one
// left.
int text_is_mailbox(const char *a, uint32_t n) {
    checked.len = 0;
    return notice_mailbox(a, n, &checked);
}

int text_is_addressee(const notice_view &v, const char *a, uint32_t n) {
    checked.len = 0;
    const int m = notice_mailbox(a, n, &checked);
    if (m != 1) {
        return m;
    }
    // The comparison uses what notice_mailbox wrote to checked, not the raw bytes of a. Equal
    // lengths must be established before case_diffb runs.
    return v.addressee.n == checked.len && !case_diffb(v.addressee.p, v.addressee.n, checked.bytes)
               ? 1
               : 0;
}

int text_listed(notice_span t, uint32_t i, notice_sink *s) {
    const char *p = t.p;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        if (!text_blank(p, l)) {
            break;
        }
        i = l.next;
    }
    // The lines under the list say why its addresses failed ("because:", "Technical details
    // of permanent failure:"): each address's second block.
    uint32_t end = i;
    // This first pass only finds the end of the list, because the text below it must be known
    // before the first address is yielded. Reading p[l.start] relies on text_blank having ruled
    // out an empty line.
    while (end < t.n) {
        const notice_line l = notice_line_at(p, t.n, end);
        if (text_blank(p, l) || !notice_blank(p[l.start])) {
            break;
        }
        end = l.next;
    }
    while (end < t.n && text_blank(p, notice_line_at(p, t.n, end))) {
        end = notice_line_at(p, t.n, end).next;
    }
    const notice_span why = text_head(text_after(t, end), text_why_max);
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        if (text_blank(p, l) || !notice_blank(p[l.start])) {
            return 1;
        }
        i = l.next;
        notice_span a = text_trim(p, l);
        // "* a@b" loses its marker, while "*a@b" keeps its star because no blank follows it.
        if (a.n > 2 && a.p[0] == '*' && notice_blank(a.p[1])) {
            a = text_strip(text_after(a, 2));
        }
        const notice_span blocks[] = {{p + l.start, l.end - l.start}, why};
        if (!notice_failed(s, a.p, a.n, blocks, 2)) {
            return 0;
        }
    }
    return 1;
}

// The match is at the very start, so a subject with "Re: " in front does not count.
bool text_subject_starts(const notice_view &v, const char *needle) {
    return text_starts(v.subject, needle);
}

bool text_has_field(const notice_view &v, const char *name) {
    const uint32_t h = header_span(v);
    uint32_t i = 0;
    while (i < h) {
        const uint32_t k = i + notice_find(v.msg + i, h - i, name);
        if (k >= h) {
            return false;
        }
        // A match inside a value or a longer name is passed over, and the search resumes one byte
        // further on.
        if (k == 0 || v.msg[k - 1] == '\n') {
            return true;
        }
        i = k + 1;
    }
    return false;
}

bool text_header_has(const notice_view &v, const char *needle) {
    const uint32_t h = header_span(v);
    return notice_find(v.msg, h, needle) < h;
}

int text_has_status_part(const notice_view &v) {
    if (!notice_is(v.top, "multipart", nullptr) || v.boundary->len == 0) {
        return 0;
    }
    bool found = false;
    // A failed walk is reported as -1 before found is looked at, so that it is not taken for a
    // message without a status part.
    if (notice_each_part(v, status_part, &found) == -1) {
        return -1;
    }
    return found ? 1 : 0;
}
