// Reading a delivery status notification: the MIME structure down to the status part, the
// part's transfer encoding, then its field groups. Every loop advances through its range and
// every range lies within the one before it, so nothing can loop; a multipart is looked into
// only down to max_depth levels, so a byte is scanned at most max_depth + 1 times.
#include "dsn.h"

#include "byte.h"
#include "case.h"
#include "str.h"

namespace {

constexpr int max_depth = 8;

// The boundary of the multipart being walked at each level (a nested walk must not disturb
// the one around it), one unfolded header field, a parameter value that is not wanted, the
// decoded status part, the current group's address and the address before its escapes are
// decoded.
constinit stralloc boundary[max_depth] = {};
constinit stralloc field{};
constinit stralloc param{};
constinit stralloc decoded{};
constinit stralloc address{};
constinit stralloc raw_address{};

enum class kind { other, multipart, status };
enum class encoding { identity, base64, quoted_printable };

struct entity {
    kind type = kind::other;
    encoding enc = encoding::identity;
    uint32_t body = 0;  // offset of the body: after the blank line, or the end
    bool has_boundary = false;
};

struct reader {
    dsn_failure fn;
    void *ctx;
    int calls;
    bool stop;  // the status part was read, or memory ran out
    bool nomem;
};

// A line of p[0, n) from i: [start, end) without its "\n" and a "\r" before it; next is the
// offset after the "\n" (n for a last line without one).
struct line_span {
    uint32_t start;
    uint32_t end;
    uint32_t next;
};

line_span line_at(const char *p, uint32_t n, uint32_t i) {
    const uint32_t k = byte_chr(p + i, n - i, '\n');
    uint32_t end = i + k;
    const uint32_t next = end < n ? end + 1 : n;
    if (end > i && p[end - 1] == '\r') {
        --end;
    }
    return {i, end, next};
}

bool is_wsp(char c) {
    return c == ' ' || c == '\t';
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A token byte of a MIME header value: printable ASCII, no space, no special.
bool is_token(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) {
        return false;
    }
    constexpr char specials[] = "()<>@,;:\\\"/[]?=";
    return byte_chr(specials, sizeof specials - 1, c) == sizeof specials - 1;
}

bool same(const char *p, uint32_t n, const char *want) {
    return n == str_len(want) && !case_diffb(p, n, want);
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
        if (is_space(p[*i])) {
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

// out = v[0, n) unfolded: the line ends of continuation lines taken out.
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
    out->len = k;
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
        while (*i < n && v[*i] != ';' && v[*i] != '(' && !is_space(v[*i])) {
            out->bytes[k++] = v[(*i)++];
        }
    }
    out->len = k;
    return 1;
}

int content_type(const char *v, uint32_t n, entity *e, stralloc *bound) {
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
    const uint32_t s1 = i;
    if (same(v + t0, t1 - t0, "message")) {
        if (same(v + s0, s1 - s0, "delivery-status") ||
            same(v + s0, s1 - s0, "global-delivery-status")) {
            e->type = kind::status;
        }
        return 1;
    }
    if (!same(v + t0, t1 - t0, "multipart")) {
        return 1;
    }
    e->type = kind::multipart;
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
        if (same(v + a0, a1 - a0, "boundary") && !e->has_boundary && bound) {
            if (!param_value(v, n, &i, bound)) {
                return 0;
            }
            e->has_boundary = bound->len > 0;
        } else if (!param_value(v, n, &i, &param)) {
            return 0;
        }
    }
    return 1;
}

void transfer_encoding(const char *v, uint32_t n, entity *e) {
    uint32_t i = 0;
    skip_cfws(v, n, &i);
    const uint32_t t0 = i;
    skip_token(v, n, &i);
    if (same(v + t0, i - t0, "base64")) {
        e->enc = encoding::base64;
    } else if (same(v + t0, i - t0, "quoted-printable")) {
        e->enc = encoding::quoted_printable;
    }
}

// The header of the entity p[0, n): its type (the first Content-Type counts), transfer
// encoding (likewise) and, for a multipart, its boundary into bound (null: not wanted).
// Without a blank line the whole entity is header. 1, or 0 when out of memory.
int parse_header(const char *p, uint32_t n, stralloc *bound, entity *e) {
    bool seen_type = false;
    bool seen_encoding = false;
    e->body = n;
    uint32_t i = 0;
    while (i < n) {
        const line_span l = line_at(p, n, i);
        if (l.end == l.start) {
            e->body = l.next;
            return 1;
        }
        uint32_t end = l.end;
        i = l.next;
        while (i < n && is_wsp(p[i])) {
            const line_span c = line_at(p, n, i);
            end = c.end;
            i = c.next;
        }
        const char *f = p + l.start;
        const uint32_t len = end - l.start;
        const uint32_t colon = byte_chr(f, len, ':');
        if (colon == len || is_wsp(f[0])) {
            continue;
        }
        uint32_t name = colon;
        while (name > 0 && is_wsp(f[name - 1])) {
            --name;
        }
        const bool is_type = !seen_type && same(f, name, "content-type");
        const bool is_encoding = !seen_encoding && same(f, name, "content-transfer-encoding");
        if (!is_type && !is_encoding) {
            continue;
        }
        if (!unfold(&field, f + colon + 1, len - colon - 1)) {
            return 0;
        }
        if (is_type) {
            seen_type = true;
            if (!content_type(field.bytes, field.len, e, bound)) {
                return 0;
            }
        } else {
            seen_encoding = true;
            transfer_encoding(field.bytes, field.len, e);
        }
    }
    return 1;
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

int hex_value(char c) {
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

// Bytes outside the alphabet (line ends, padding, junk) are passed over; a last incomplete
// group gives what bytes it holds whole.
int decode_base64(const char *p, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n / 4 * 3 + 3)) {
        return 0;
    }
    uint32_t acc = 0;
    int bits = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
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
int decode_quoted_printable(const char *p, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    while (i < n) {
        if (p[i] != '=') {
            out->bytes[k++] = p[i++];
            continue;
        }
        if (n - i >= 3 && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
            out->bytes[k++] = static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2]));
            i += 3;
            continue;
        }
        uint32_t j = i + 1;
        while (j < n && is_wsp(p[j])) {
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

void put_utf8(char *out, uint32_t *k, uint32_t cp) {
    if (cp < 0x80) {
        out[(*k)++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[(*k)++] = static_cast<char>(0xc0 | (cp >> 6));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out[(*k)++] = static_cast<char>(0xe0 | (cp >> 12));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out[(*k)++] = static_cast<char>(0xf0 | (cp >> 18));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The escapes "\x{" 1 to 6 hex digits "}" of a utf-8 address become the character in UTF-8
// (the subscriber list holds the address that way); an escape that names no character
// (past U+10FFFF, a surrogate) or is not closed is kept as it stands. Every escape is at
// least 5 bytes and gives at most 4, so out needs no more room than the input.
int decode_utf8_escapes(const char *p, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    while (i < n) {
        if (p[i] == '\\' && n - i >= 5 && p[i + 1] == 'x' && p[i + 2] == '{') {
            uint32_t j = i + 3;
            uint32_t cp = 0;
            while (j < n && j - (i + 3) < 7 && hex_value(p[j]) >= 0) {
                cp = cp * 16 + static_cast<uint32_t>(hex_value(p[j]));
                ++j;
            }
            const uint32_t digits = j - (i + 3);
            if (digits >= 1 && digits <= 6 && j < n && p[j] == '}' && cp <= 0x10ffff &&
                (cp < 0xd800 || cp > 0xdfff)) {
                put_utf8(out->bytes, &k, cp);
                i = j + 1;
                continue;
            }
        }
        out->bytes[k++] = p[i++];
    }
    out->len = k;
    return 1;
}

// The address of an rfc822 value: comments and blanks outside quoted strings dropped, quoted
// strings kept with their quotes, and what stands between "<" and ">" when there is a "<"
// (a display name before it is dropped; an unclosed one runs to the end).
int plain_address(const char *v, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    while (i < n) {
        const char c = v[i];
        if (c == '(') {
            skip_comment(v, n, &i);
        } else if (c == '"') {
            out->bytes[k++] = v[i++];
            while (i < n && v[i] != '"') {
                if (v[i] == '\\' && n - i >= 2) {
                    out->bytes[k++] = v[i++];
                }
                out->bytes[k++] = v[i++];
            }
            if (i < n) {
                out->bytes[k++] = v[i++];
            }
        } else if (c == '<') {
            k = 0;
            ++i;
        } else if (c == '>') {
            break;
        } else if (is_space(c)) {
            ++i;
        } else {
            out->bytes[k++] = v[i++];
        }
    }
    out->len = k;
    return 1;
}

// One per-recipient field group, gathered until the blank line that ends it.
struct group {
    bool action_seen = false;
    bool failed = false;
    bool address_seen = false;
};

void end_group(reader &r, group *g) {
    if (g->failed && g->address_seen && byte_chr(address.bytes, address.len, 0) == address.len) {
        ++r.calls;
        r.fn(r.ctx, address.bytes, address.len);
    }
    *g = group{};
}

// A field of the status part, f[0, len) with its continuation lines.
int status_field(const char *f, uint32_t len, group *g) {
    const uint32_t colon = byte_chr(f, len, ':');
    if (colon == len) {
        return 1;
    }
    uint32_t name = colon;
    while (name > 0 && is_wsp(f[name - 1])) {
        --name;
    }
    const bool is_action = !g->action_seen && same(f, name, "action");
    const bool is_recipient = !g->address_seen && same(f, name, "final-recipient");
    if (!is_action && !is_recipient) {
        return 1;
    }
    if (!unfold(&field, f + colon + 1, len - colon - 1)) {
        return 0;
    }
    if (is_action) {
        uint32_t i = 0;
        skip_cfws(field.bytes, field.len, &i);
        const uint32_t t0 = i;
        skip_token(field.bytes, field.len, &i);
        if (i > t0) {
            g->action_seen = true;
            g->failed = same(field.bytes + t0, i - t0, "failed");
        }
        return 1;
    }
    const int r = dsn_recipient(field.bytes, field.len, &address);
    if (r == -1) {
        return 0;
    }
    g->address_seen = r == 1;
    return 1;
}

// The status part's fields: groups of header-style lines, one blank line between groups.
// The per-message group carries no Action, so it never counts.
int read_status(reader &r, const char *p, uint32_t n) {
    group g;
    uint32_t i = 0;
    while (i < n) {
        const line_span l = line_at(p, n, i);
        i = l.next;
        if (l.end == l.start) {
            end_group(r, &g);
            continue;
        }
        if (is_wsp(p[l.start])) {
            continue;  // a continuation with no field before it
        }
        uint32_t end = l.end;
        while (i < n && is_wsp(p[i])) {
            const line_span c = line_at(p, n, i);
            end = c.end;
            i = c.next;
        }
        if (!status_field(p + l.start, end - l.start, &g)) {
            return 0;
        }
    }
    end_group(r, &g);
    return 1;
}

void walk(reader &r, const char *p, uint32_t n, int depth);

// The parts of a multipart body p[body, n) with boundary[depth]: from each delimiter line
// ("--" boundary, then perhaps "--", then blanks only) to the next. The preamble and the
// epilogue are not parts; a part that is never closed runs to the end.
void walk_parts(reader &r, const char *p, uint32_t n, uint32_t body, int depth) {
    const stralloc &b = boundary[depth];
    bool in_part = false;
    uint32_t part = 0;
    uint32_t i = body;
    while (i < n && !r.stop) {
        const line_span l = line_at(p, n, i);
        i = l.next;
        if (l.end - l.start < b.len + 2 || p[l.start] != '-' || p[l.start + 1] != '-' ||
            !same_bytes(p + l.start + 2, b.bytes, b.len)) {
            continue;
        }
        uint32_t k = l.start + 2 + b.len;
        bool closing = false;
        if (l.end - k >= 2 && p[k] == '-' && p[k + 1] == '-') {
            closing = true;
            k += 2;
        }
        while (k < l.end && is_wsp(p[k])) {
            ++k;
        }
        if (k != l.end) {
            continue;
        }
        if (in_part) {
            walk(r, p + part, l.start - part, depth + 1);
        }
        if (closing) {
            return;
        }
        in_part = true;
        part = l.next;
    }
    if (in_part && !r.stop) {
        walk(r, p + part, n - part, depth + 1);
    }
}

// A part p[0, n) at the given depth: a status part is read (and ends the search), a
// multipart is looked into, anything else (a returned message above all) is not.
void walk(reader &r, const char *p, uint32_t n, int depth) {
    entity e;
    if (!parse_header(p, n, depth < max_depth ? &boundary[depth] : nullptr, &e)) {
        r.nomem = r.stop = true;
        return;
    }
    if (e.type == kind::multipart && e.has_boundary) {
        walk_parts(r, p, n, e.body, depth);
        return;
    }
    if (e.type != kind::status) {
        return;
    }
    r.stop = true;
    const char *s = p + e.body;
    uint32_t m = n - e.body;
    int ok = 1;
    if (e.enc == encoding::base64) {
        ok = decode_base64(s, m, &decoded);
    } else if (e.enc == encoding::quoted_printable) {
        ok = decode_quoted_printable(s, m, &decoded);
    }
    if (ok && e.enc != encoding::identity) {
        s = decoded.bytes;
        m = decoded.len;
    }
    if (!ok || !read_status(r, s, m)) {
        r.nomem = true;
    }
}

}  // namespace

int dsn_recipient(const char *v, uint32_t n, stralloc *out) {
    uint32_t i = 0;
    skip_cfws(v, n, &i);
    const uint32_t t0 = i;
    skip_token(v, n, &i);
    const uint32_t t1 = i;
    skip_cfws(v, n, &i);
    uint32_t a = 0;  // no type: the whole value as an rfc822 address
    bool utf8 = false;
    if (i < n && v[i] == ';') {
        a = i + 1;
        if (same(v + t0, t1 - t0, "utf-8")) {
            utf8 = true;
        } else if (!same(v + t0, t1 - t0, "rfc822")) {
            return 0;
        }
    }
    if (!utf8) {
        if (!plain_address(v + a, n - a, out)) {
            return -1;
        }
        return out->len > 0 ? 1 : 0;
    }
    if (!plain_address(v + a, n - a, &raw_address) ||
        !decode_utf8_escapes(raw_address.bytes, raw_address.len, out)) {
        return -1;
    }
    return out->len > 0 ? 1 : 0;
}

int dsn_read(const char *msg, uint32_t len, dsn_failure fn, void *ctx) {
    reader r{fn, ctx, 0, false, false};
    entity e;
    if (!parse_header(msg, len, &boundary[0], &e)) {
        return -1;
    }
    if (e.type != kind::multipart || !e.has_boundary) {
        return 0;
    }
    walk_parts(r, msg, len, e.body, 0);
    return r.nomem ? -1 : r.calls;
}
