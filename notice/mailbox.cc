// What counts as a failed recipient's address. A list may unsubscribe whom it records, so
// anything that is not plainly one mailbox is refused.
#include "byte.h"
#include "chars.h"
#include "form.h"

namespace {

constinit stralloc plain{};

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// The bytes of a dot-atom besides the dot: letters, digits, the specials RFC 5322 allows,
// and the bytes of UTF-8 (RFC 6531).
bool is_atext(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    constexpr char specials[] = "!#$%&'*+-/=?^_`{|}~";
    return byte_chr(specials, sizeof specials - 1, c) < sizeof specials - 1;
}

bool dot_atom(const char *p, uint32_t n) {
    if (n == 0 || p[0] == '.' || p[n - 1] == '.') {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '.') {
            if (p[i + 1] == '.') {
                return false;
            }
        } else if (!is_atext(p[i])) {
            return false;
        }
    }
    return true;
}

// One quoted string, the whole of p[0, n): at least one byte between the quotes.
bool quoted_string(const char *p, uint32_t n) {
    if (n < 3 || p[0] != '"' || p[n - 1] != '"') {
        return false;
    }
    for (uint32_t i = 1; i < n - 1; ++i) {
        if (p[i] == '\\') {
            ++i;
            if (i == n - 1) {
                return false;
            }
        } else if (p[i] == '"') {
            return false;
        }
    }
    return true;
}

// True when p[0, n) is well-formed UTF-8: no stray continuation byte, no truncated sequence,
// no overlong form (a NUL written in two bytes), no surrogate, nothing past U+10FFFF.
bool utf8(const char *p, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        const auto u = static_cast<unsigned char>(p[i]);
        if (u < 0x80) {
            ++i;
            continue;
        }
        uint32_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (u >= 0xc2 && u <= 0xdf) {
            len = 2, cp = u & 0x1fu, min = 0x80;
        } else if (u >= 0xe0 && u <= 0xef) {
            len = 3, cp = u & 0x0fu, min = 0x800;
        } else if (u >= 0xf0 && u <= 0xf4) {
            len = 4, cp = u & 0x07u, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) {
            return false;
        }
        for (uint32_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(p[i + k]);
            if ((c & 0xc0u) != 0x80u) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3fu);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += len;
    }
    return true;
}

// A host name (labels of letters, digits, hyphens and UTF-8, "_" tolerated as agents write
// it) or an address literal in brackets.
bool domain(const char *p, uint32_t n) {
    if (n >= 3 && p[0] == '[' && p[n - 1] == ']') {
        for (uint32_t i = 1; i < n - 1; ++i) {
            if (p[i] == '[' || p[i] == ']' || p[i] == '\\') {
                return false;
            }
        }
        return true;
    }
    if (n == 0 || p[0] == '.' || p[0] == '-' || p[n - 1] == '.') {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const char c = p[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (p[i + 1] == '.') {
                return false;
            }
            continue;
        }
        if (!(u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

// v[0, n) without comments and blanks outside quoted strings, and what stands between "<"
// and ">" when there is a "<" (a display name before it is dropped). A second "<", text after
// the closing ">", a ";", a "," outside quotes and brackets (where a route may have one), or
// blanks or a comment between two words (a phrase, "the user joe@x", is no address; beside
// a "." or "@" they are the obsolete spacing and dropped) make it no single address: -2.
int strip(const char *v, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return -1;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    bool closed = false;
    bool in_angle = false;
    bool gap = false;     // blanks or a comment since the last byte kept
    bool phrase = false;  // a gap stood between two words
    bool at = false;      // an "@" outside quotes since the last "<": an address, no name
    const auto keep = [&](char c) {
        at = at || c == '@';
        if (gap && k > 0 && out->bytes[k - 1] != '.' && out->bytes[k - 1] != '@' && c != '.' &&
            c != '@') {
            phrase = true;
        }
        gap = false;
        out->bytes[k++] = c;
    };
    while (i < n) {
        const char c = v[i];
        if (c == '(') {
            gap = true;
            uint32_t level = 0;
            while (i < n) {
                const char d = v[i];
                if (d == '\\') {
                    i = n - i >= 2 ? i + 2 : n;
                    continue;
                }
                ++i;
                if (d == '(') {
                    ++level;
                } else if (d == ')' && --level == 0) {
                    break;
                }
            }
        } else if (c == '"') {
            keep(v[i++]);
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
            // A second "<", or an address before the first: two addresses.
            if (closed || in_angle || at) {
                return -2;
            }
            in_angle = true;
            k = 0;
            gap = false;
            phrase = false;
            ++i;
        } else if (c == '>') {
            closed = true;
            in_angle = false;
            gap = false;
            ++i;
        } else if ((c == ',' && !in_angle) || c == ';') {
            return -2;
        } else if (closed) {
            if (!notice_space(c)) {
                return -2;  // text after the closing bracket
            }
            ++i;
        } else if (notice_space(c)) {
            gap = true;
            ++i;
        } else {
            keep(v[i++]);
        }
    }
    out->len = k;
    return phrase ? -2 : 1;
}

}  // namespace

int notice_mailbox(const char *v, uint32_t n, stralloc *out) {
    for (uint32_t i = 0; i < n; ++i) {
        if (is_control(v[i]) && !notice_space(v[i])) {
            return 0;
        }
        if (v[i] == '=' && i + 1 < n && v[i + 1] == '?') {
            return 0;  // an encoded word
        }
    }
    const int r = strip(v, n, &plain);
    if (r == -1) {
        return -1;
    }
    if (r != 1) {
        return 0;
    }
    const char *p = plain.bytes;
    uint32_t m = plain.len;
    // A source route: "@a,@b:" before the mailbox (the commas were taken for a list above
    // only outside brackets, where no route stands).
    if (m > 0 && p[0] == '@') {
        const uint32_t colon = byte_chr(p, m, ':');
        if (colon == m) {
            return 0;
        }
        p += colon + 1;
        m -= colon + 1;
    }
    // A pipe command or a file, bare or quoted, is a local delivery, no mailbox.
    if (m == 0 || p[0] == '|' || p[0] == '/' ||
        (m > 1 && p[0] == '"' && (p[1] == '|' || p[1] == '/'))) {
        return 0;
    }
    // The "@" that ends the local part: the last one, which a quoted local part may not hide.
    uint32_t at = m;
    for (uint32_t i = m; i > 0; --i) {
        if (p[i - 1] == '@') {
            at = i - 1;
            break;
        }
    }
    if (at == m || at == 0 || at == m - 1) {
        return 0;
    }
    if (!(dot_atom(p, at) || quoted_string(p, at)) || !domain(p + at + 1, m - at - 1)) {
        return 0;
    }
    // No control byte anywhere, quoted local parts included (a blank in one is kept), and
    // only well-formed UTF-8.
    for (uint32_t i = 0; i < m; ++i) {
        if (is_control(p[i])) {
            return 0;
        }
    }
    if (!utf8(p, m)) {
        return 0;
    }
    return stralloc_copyb(out, p, m) ? 1 : -1;
}
