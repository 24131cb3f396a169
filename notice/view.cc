// The message as the forms see it: header fields, MIME entities and their parts, transfer
// decoding. Every loop advances through its range and every range lies within the one before
// it, so nothing can loop; multiparts are walked into only down to max_depth levels, so a
// byte is scanned at most max_depth + 1 times.
#include <string.h>

#include "byte.h"
#include "case.h"
#include "chars.h"
#include "form.h"
#include "str.h"

namespace {

constexpr int max_depth = 8;

// A parameter value that is not wanted, and the boundary of the multipart walked at each
// level (a nested walk must not disturb the one around it).
constinit stralloc param{};
constinit stralloc boundary[max_depth] = {};

// A token byte of a MIME header value: printable ASCII, no space, no special.
bool is_token(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) {
        return false;
    }
    constexpr char specials[] = "()<>@,;:\\\"/[]?=";
    return byte_chr(specials, sizeof specials - 1, c) == sizeof specials - 1;
}

bool same_bytes(const char *a, const char *b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Past a comment that starts at p[*i] == '(': nested ones and backslash pairs included; an
// unclosed one runs to the end.
void skip_comment(const char *p, uint32_t n, uint32_t *i) {
    uint32_t level = 0;
    while (*i < n) {
        const char c = p[*i];
        if (c == '\\') {
            *i = n - *i >= 2 ? *i + 2 : n;
            continue;
        }
        ++*i;
        if (c == '(') {
            ++level;
        } else if (c == ')' && --level == 0) {
            return;
        }
    }
}

void skip_cfws(const char *p, uint32_t n, uint32_t *i) {
    while (*i < n) {
        if (notice_space(p[*i])) {
            ++*i;
        } else if (p[*i] == '(') {
            skip_comment(p, n, i);
        } else {
            return;
        }
    }
}

void skip_token(const char *p, uint32_t n, uint32_t *i) {
    while (*i < n && is_token(p[*i])) {
        ++*i;
    }
}

// out = v[0, n) unfolded: the line ends of continuation lines taken out, blanks around it
// dropped.
int unfold(stralloc *out, const char *v, uint32_t n) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (v[i] != '\r' && v[i] != '\n') {
            out->bytes[k++] = v[i];
        }
    }
    uint32_t s = 0;
    while (s < k && notice_blank(out->bytes[s])) {
        ++s;
    }
    while (k > s && notice_blank(out->bytes[k - 1])) {
        --k;
    }
    if (s > 0) {
        byte_copy(out->bytes, k - s, out->bytes + s);
    }
    out->len = k - s;
    return 1;
}

// A parameter value at v[*i]: a quoted string (unescaped) or the bytes up to a separator,
// which also takes the unquoted boundaries that some senders write with specials in them.
int param_value(const char *v, uint32_t n, uint32_t *i, stralloc *out) {
    if (!stralloc_ready(out, n - *i)) {
        return 0;
    }
    uint32_t k = 0;
    if (*i < n && v[*i] == '"') {
        ++*i;
        while (*i < n && v[*i] != '"') {
            if (v[*i] == '\\' && n - *i >= 2) {
                ++*i;
            }
            out->bytes[k++] = v[(*i)++];
        }
        if (*i < n) {
            ++*i;
        }
    } else {
        while (*i < n && v[*i] != ';' && v[*i] != '(' && !notice_space(v[*i])) {
            out->bytes[k++] = v[(*i)++];
        }
    }
    out->len = k;
    return 1;
}

// The type and subtype of the Content-Type value v[0, n) (offsets into v, which lies in the
// entity's header at base), and its boundary into bound when bound is not null.
int content_type(const char *v, uint32_t n, notice_entity *e, stralloc *bound, bool *has_bound) {
    uint32_t i = 0;
    skip_cfws(v, n, &i);
    const uint32_t t0 = i;
    skip_token(v, n, &i);
    const uint32_t t1 = i;
    skip_cfws(v, n, &i);
    if (i == n || v[i] != '/') {
        return 1;
    }
    ++i;
    skip_cfws(v, n, &i);
    const uint32_t s0 = i;
    skip_token(v, n, &i);
    e->type = {v + t0, t1 - t0};
    e->subtype = {v + s0, i - s0};
    if (!notice_same(e->type, "multipart") || !bound) {
        return 1;
    }
    while (i < n) {
        skip_cfws(v, n, &i);
        if (i == n) {
            break;
        }
        if (v[i] != ';') {
            ++i;  // junk between parameters
            continue;
        }
        ++i;
        skip_cfws(v, n, &i);
        const uint32_t a0 = i;
        skip_token(v, n, &i);
        const uint32_t a1 = i;
        skip_cfws(v, n, &i);
        if (i == n || v[i] != '=') {
            continue;
        }
        ++i;
        skip_cfws(v, n, &i);
        if (notice_same({v + a0, a1 - a0}, "boundary") && !*has_bound) {
            if (!param_value(v, n, &i, bound)) {
                return 0;
            }
            *has_bound = bound->len > 0;
        } else if (!param_value(v, n, &i, &param)) {
            return 0;
        }
    }
    return 1;
}

notice_encoding transfer_encoding(const char *v, uint32_t n) {
    uint32_t i = 0;
    skip_cfws(v, n, &i);
    const uint32_t t0 = i;
    skip_token(v, n, &i);
    if (notice_same({v + t0, i - t0}, "base64")) {
        return notice_encoding::base64;
    }
    if (notice_same({v + t0, i - t0}, "quoted-printable")) {
        return notice_encoding::quoted_printable;
    }
    return notice_encoding::identity;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Bytes outside the alphabet (line ends, padding, junk) are passed over; a last incomplete
// group gives what bytes it holds whole.
int decode_base64(const char *p, uint32_t n, uint32_t max, stralloc *out) {
    const uint32_t room = n / 4 * 3 + 3 < max ? n / 4 * 3 + 3 : max;
    if (!stralloc_ready(out, room)) {
        return 0;
    }
    uint32_t acc = 0;
    int bits = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n && k < room; ++i) {
        const int v = base64_value(p[i]);
        if (v < 0) {
            continue;
        }
        acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xffffffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->bytes[k++] = static_cast<char>((acc >> bits) & 0xffu);
        }
    }
    out->len = k;
    return 1;
}

// "=" and two hex digits is that byte; "=" before the line end (blanks allowed) joins the
// lines; any other "=" stands for itself.
int decode_quoted_printable(const char *p, uint32_t n, uint32_t max, stralloc *out) {
    const uint32_t room = n < max ? n : max;
    if (!stralloc_ready(out, room)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    while (i < n && k < room) {
        if (p[i] != '=') {
            out->bytes[k++] = p[i++];
            continue;
        }
        if (n - i >= 3 && notice_hex(p[i + 1]) >= 0 && notice_hex(p[i + 2]) >= 0) {
            out->bytes[k++] = static_cast<char>(notice_hex(p[i + 1]) * 16 + notice_hex(p[i + 2]));
            i += 3;
            continue;
        }
        uint32_t j = i + 1;
        while (j < n && notice_blank(p[j])) {
            ++j;
        }
        if (j < n && p[j] == '\r') {
            ++j;
        }
        if (j == n || p[j] == '\n') {
            i = j < n ? j + 1 : n;
            continue;
        }
        out->bytes[k++] = p[i++];
    }
    out->len = k;
    return 1;
}

struct walker {
    notice_part_fn fn;
    void *ctx;
    int result;  // 1 go on, 0 stopped, -1 out of memory
};

void walk_parts(walker &w, const char *p, uint32_t n, const notice_entity &e, const stralloc &b,
                int depth);

// A part of a multipart, p[start, end): a nested multipart is walked into, anything else
// goes to fn.
// A nested multipart's boundary on a line of its own that the sender did not indent
// ("Content-Type: multipart/alternative;" then "boundary=..."): real mail is damaged so.
// The first header line that begins with "boundary=" gives it. 1, or 0 when out of memory.
int loose_boundary(const char *p, const notice_entity &part, stralloc *bound) {
    for (uint32_t i = part.header; i < part.body;) {
        const notice_line l = notice_line_at(p, part.body, i);
        constexpr char name[] = "boundary=";
        if (l.end - l.start > sizeof name - 1 && !case_diffb(p + l.start, sizeof name - 1, name)) {
            uint32_t k = sizeof name - 1;
            return param_value(p + l.start, l.end - l.start, &k, bound);
        }
        i = l.next;
    }
    return 1;
}

void walk_part(walker &w, const char *p, uint32_t start, uint32_t end, int depth) {
    notice_entity part{};
    stralloc *bound = depth + 1 < max_depth ? &boundary[depth] : nullptr;
    if (bound) {
        bound->len = 0;
    }
    if (!notice_entity_at(p + start, end - start, &part, bound)) {
        w.result = -1;
        return;
    }
    part.header += start;
    part.body += start;
    part.end += start;
    if (notice_is(part, "multipart", nullptr)) {
        if (bound && bound->len == 0 && !loose_boundary(p, part, bound)) {
            w.result = -1;
            return;
        }
        if (bound && bound->len > 0) {
            walk_parts(w, p, end, part, *bound, depth + 1);
        }
        return;
    }
    const int r = w.fn(w.ctx, p, part);
    if (r != 1) {
        w.result = r;
    }
}

// The parts of a multipart body p[e.body, e.end) with boundary b: from each delimiter line
// ("--" boundary, then perhaps "--", then blanks only) to the next. The preamble and the
// epilogue are not parts; a part that is never closed runs to the end.
void walk_parts(walker &w, const char *p, uint32_t /*n*/, const notice_entity &e, const stralloc &b,
                int depth) {
    bool in_part = false;
    uint32_t part = 0;
    uint32_t i = e.body;
    const uint32_t n = e.end;
    while (i < n && w.result == 1) {
        // Most lines are no delimiter: their first bytes say so before the line is measured.
        if (n - i < b.len + 2 || p[i] != '-' || p[i + 1] != '-') {
            const void *nl = memchr(p + i, '\n', n - i);
            i = nl ? static_cast<uint32_t>(static_cast<const char *>(nl) - p) + 1 : n;
            continue;
        }
        const notice_line l = notice_line_at(p, n, i);
        i = l.next;
        if (l.end - l.start < b.len + 2 || !same_bytes(p + l.start + 2, b.bytes, b.len)) {
            continue;
        }
        uint32_t k = l.start + 2 + b.len;
        bool closing = false;
        if (l.end - k >= 2 && p[k] == '-' && p[k + 1] == '-') {
            closing = true;
            k += 2;
        }
        while (k < l.end && notice_blank(p[k])) {
            ++k;
        }
        if (k != l.end) {
            continue;
        }
        if (in_part) {
            walk_part(w, p, part, l.start, depth);
        }
        if (closing) {
            return;
        }
        in_part = true;
        part = l.next;
    }
    if (in_part && w.result == 1) {
        walk_part(w, p, part, n, depth);
    }
}

// The encoded word at v[i] ("=?charset?B?...?=" or "=?charset?Q?...?="): its decoded bytes
// appended to out and true, with *end just past it; false when none starts there.
bool encoded_word(const char *v, uint32_t n, uint32_t i, stralloc *out, uint32_t *end) {
    if (n - i < 8 || v[i] != '=' || v[i + 1] != '?') {
        return false;
    }
    uint32_t k = i + 2;
    while (k < n && v[k] != '?' && !notice_space(v[k])) {
        ++k;
    }
    if (k + 3 >= n || v[k] != '?' || v[k + 2] != '?') {
        return false;
    }
    const char enc = v[k + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') {
        return false;
    }
    const uint32_t s = k + 3;
    uint32_t e = s;
    while (e + 1 < n && !(v[e] == '?' && v[e + 1] == '=') && !notice_space(v[e])) {
        ++e;
    }
    if (e + 1 >= n || v[e] != '?') {
        return false;
    }
    if (enc == 'B' || enc == 'b') {
        uint32_t acc = 0;
        int bits = 0;
        for (uint32_t j = s; j < e; ++j) {
            const int b = base64_value(v[j]);
            if (b < 0) {
                continue;
            }
            acc = ((acc << 6) | static_cast<uint32_t>(b)) & 0xffffffu;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out->bytes[out->len++] = static_cast<char>((acc >> bits) & 0xffu);
            }
        }
    } else {
        for (uint32_t j = s; j < e; ++j) {
            if (v[j] == '_') {
                out->bytes[out->len++] = ' ';
            } else if (v[j] == '=' && e - j >= 3 && notice_hex(v[j + 1]) >= 0 &&
                       notice_hex(v[j + 2]) >= 0) {
                out->bytes[out->len++] =
                    static_cast<char>(notice_hex(v[j + 1]) * 16 + notice_hex(v[j + 2]));
                j += 2;
            } else {
                out->bytes[out->len++] = v[j];
            }
        }
    }
    *end = e + 2;
    return true;
}

// The longest field name the index looks for.
constexpr uint32_t name_max = 63;

// The bytes that end a field's name on its line: a colon, a blank, the line end.
struct name_stops {
    bool stop[256];
};
constexpr name_stops make_name_stops() {
    name_stops t{};
    t.stop[static_cast<unsigned char>(':')] = true;
    t.stop[static_cast<unsigned char>(' ')] = true;
    t.stop[static_cast<unsigned char>('\t')] = true;
    t.stop[static_cast<unsigned char>('\n')] = true;
    return t;
}
constexpr name_stops name_stop = make_name_stops();

// The field whose line starts at offset i of the header p[0, n): that line and its
// continuation lines, without the last line end.
notice_span field_extent(const char *p, uint32_t n, uint32_t i) {
    notice_line l = notice_line_at(p, n, i);
    uint32_t end = l.end;
    uint32_t k = l.next;
    while (k < n && notice_blank(p[k])) {
        l = notice_line_at(p, n, k);
        if (l.end == l.start) {
            break;
        }
        end = l.end;
        k = l.next;
    }
    return {p + i, end - i};
}

}  // namespace

int notice_decode_words(const char *v, uint32_t n, stralloc *out) {
    // A decoded word is never longer than its encoding.
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    out->len = 0;
    uint32_t i = 0;
    bool after_word = false;
    while (i < n) {
        uint32_t end = 0;
        if (encoded_word(v, n, i, out, &end)) {
            i = end;
            after_word = true;
            continue;
        }
        // Blanks between two encoded words are dropped.
        if (after_word && notice_space(v[i])) {
            uint32_t k = i;
            while (k < n && notice_space(v[k])) {
                ++k;
            }
            uint32_t e = 0;
            if (k < n && encoded_word(v, n, k, out, &e)) {
                i = e;
                continue;
            }
        }
        after_word = false;
        out->bytes[out->len++] = v[i++];
    }
    return 1;
}

int notice_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

notice_line notice_line_at(const char *p, uint32_t n, uint32_t i) {
    const uint32_t k = byte_chr(p + i, n - i, '\n');
    uint32_t end = i + k;
    const uint32_t next = end < n ? end + 1 : n;
    if (end > i && p[end - 1] == '\r') {
        --end;
    }
    return {i, end, next};
}

bool notice_same(notice_span s, const char *want) {
    return s.n == str_len(want) && !case_diffb(s.p, s.n, want);
}

bool notice_is(const notice_entity &e, const char *type, const char *subtype) {
    return notice_same(e.type, type) && (!subtype || notice_same(e.subtype, subtype));
}

bool notice_is_status(const notice_entity &e) {
    return notice_is(e, "message", "delivery-status") ||
           notice_is(e, "message", "global-delivery-status") ||
           notice_is(e, "message", "xdelivery-status");
}

uint32_t notice_find(const char *p, uint32_t n, const char *needle) {
    const uint32_t m = str_len(needle);
    if (m == 0) {
        return 0;
    }
    if (m > n) {
        return n;
    }
    // The forms' marks are mostly such searches: each spelling of the first byte is found
    // with byte_chr (the C library's memchr), the rest compared only there.
    const char first = needle[0];
    const char other = first >= 'a' && first <= 'z'   ? static_cast<char>(first - 32)
                       : first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32)
                                                      : first;
    const uint32_t starts = n - m + 1;  // the positions a match may start at: [0, starts)
    uint32_t a = byte_chr(p, starts, first);
    uint32_t b = other == first ? starts : byte_chr(p, starts, other);
    while (a < starts || b < starts) {
        const uint32_t i = a < b ? a : b;
        if (!case_diffb(p + i, m, needle)) {
            return i;
        }
        if (i == a) {
            a = i + 1 + byte_chr(p + i + 1, starts - i - 1, first);
        }
        if (i == b) {
            b = i + 1 + byte_chr(p + i + 1, starts - i - 1, other);
        }
    }
    return n;
}

int notice_field(const char *p, uint32_t n, const char *name, stralloc *out) {
    const uint32_t want = str_len(name);
    uint32_t i = 0;
    while (i < n) {
        const notice_line l = notice_line_at(p, n, i);
        if (l.end == l.start) {
            return 0;
        }
        uint32_t end = l.end;
        i = l.next;
        while (i < n && notice_blank(p[i])) {
            const notice_line c = notice_line_at(p, n, i);
            end = c.end;
            i = c.next;
        }
        const char *f = p + l.start;
        const uint32_t len = end - l.start;
        if (notice_blank(f[0]) || len <= want) {
            continue;
        }
        uint32_t colon = want;
        if (case_diffb(f, want, name)) {
            continue;
        }
        while (colon < len && notice_blank(f[colon])) {
            ++colon;
        }
        if (colon == len || f[colon] != ':') {
            continue;
        }
        return unfold(out, f + colon + 1, len - colon - 1) ? 1 : -1;
    }
    return 0;
}

uint32_t notice_field_index(const char *p, uint32_t n, const char *const *names, uint32_t count,
                            uint32_t *at) {
    for (uint32_t k = 0; k < count; ++k) {
        at[k] = n;
    }
    // The names by their length: a line's field name is measured once, and compared only
    // with the names of that length (mostly none), so that a line costs about its name's
    // bytes, however many names are asked for. by_length[] holds bit sets of name indexes.
    uint32_t by_length[name_max + 1] = {};
    for (uint32_t k = 0; k < count && k < 32; ++k) {
        const uint32_t l = str_len(names[k]);
        if (l <= name_max) {
            by_length[l] |= 1u << k;
        }
    }
    uint32_t left = count;
    uint32_t i = 0;
    while (i < n) {
        // An empty line ends the header.
        if (p[i] == '\n') {
            return i + 1;
        }
        if (p[i] == '\r' && (n - i == 1 || p[i + 1] == '\n')) {
            return n - i == 1 ? n : i + 2;
        }
        // The name: the bytes up to a colon, a blank or the line end (none for a
        // continuation line); then the rest of the line, short lines byte by byte, long ones
        // with memchr.
        uint32_t q = i;
        const uint32_t stop = n - i > name_max + 1 ? i + name_max + 1 : n;
        while (q < stop && !name_stop.stop[static_cast<unsigned char>(p[q])]) {
            ++q;
        }
        const uint32_t near = n - q < 32 ? n : q + 32;
        uint32_t e = q;
        while (e < near && p[e] != '\n') {
            ++e;
        }
        if (e == near && e < n) {
            const void *nl = memchr(p + e, '\n', n - e);
            e = nl ? static_cast<uint32_t>(static_cast<const char *>(nl) - p) : n;
        }
        const uint32_t next = e < n ? e + 1 : n;
        uint32_t set = left > 0 && q - i <= name_max ? by_length[q - i] : 0;
        if (set != 0) {
            uint32_t c = q;
            while (c < e && notice_blank(p[c])) {
                ++c;
            }
            set = c < e && p[c] == ':' ? set : 0;
        }
        while (set != 0) {
            const auto k = static_cast<uint32_t>(__builtin_ctz(set));
            set &= set - 1;
            const char f = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] + 32) : p[i];
            if (at[k] == n && f == names[k][0] && !case_diffb(p + i, q - i, names[k])) {
                at[k] = i;
                --left;
            }
        }
        i = next;
    }
    return n;
}

void notice_field_lines(const char *p, uint32_t n, const char *const *names, uint32_t count,
                        uint32_t *at) {
    static_cast<void>(notice_field_index(p, n, names, count, at));
}

int notice_entity_from(const char *p, uint32_t n, uint32_t type_at, uint32_t encoding_at,
                       uint32_t body, notice_entity *e, stralloc *bound) {
    *e = notice_entity{};
    e->end = n;
    e->body = body;
    bool has_bound = false;
    if (type_at < n) {
        const notice_span f = field_extent(p, n, type_at);
        const uint32_t colon = byte_chr(f.p, f.n, ':');
        // The type is read in place: its value lies in p and stays valid.
        if (!content_type(f.p + colon + 1, f.n - colon - 1, e, bound, &has_bound)) {
            return 0;
        }
    }
    if (encoding_at < n) {
        const notice_span f = field_extent(p, n, encoding_at);
        const uint32_t colon = byte_chr(f.p, f.n, ':');
        e->enc = transfer_encoding(f.p + colon + 1, f.n - colon - 1);
    }
    if (bound && !has_bound) {
        bound->len = 0;
    }
    return 1;
}

int notice_entity_at(const char *p, uint32_t n, notice_entity *e, stralloc *bound) {
    constexpr const char *names[] = {"content-type", "content-transfer-encoding"};
    uint32_t at[2];
    const uint32_t body = notice_field_index(p, n, names, 2, at);
    return notice_entity_from(p, n, at[0], at[1], body, e, bound);
}

int notice_parts(const char *p, uint32_t n, const notice_entity &e, const stralloc &b,
                 notice_part_fn fn, void *ctx) {
    walker w{fn, ctx, 1};
    if (b.len > 0) {
        walk_parts(w, p, n, e, b, 0);
    }
    return w.result;
}

int notice_decode(const char *p, const notice_entity &e, uint32_t max, stralloc *out) {
    const char *s = p + e.body;
    const uint32_t m = e.end - e.body;
    if (e.enc == notice_encoding::base64) {
        return decode_base64(s, m, max, out);
    }
    if (e.enc == notice_encoding::quoted_printable) {
        return decode_quoted_printable(s, m, max, out);
    }
    const uint32_t k = m < max ? m : max;
    return stralloc_copyb(out, s, k);
}
