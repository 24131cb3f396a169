/*
 * Turns numbers, times and mail text into printable form and gathers what goes to standard output.
 * The out_ functions share one static buffer, so their bytes leave in call order, whichever of
 * them is used. The cat_ functions write nothing out: a caller builds text in its own stralloc and
 * then hands it to out_sa or to a table cell. When one returns 0, part of its text may already
 * have been appended. cat_visible and cat_json both split their input with utf8_len, so they agree
 * on which bytes are malformed.
 */
#include "out.h"

#include <math.h>
#include <time.h>
#include <unistd.h>

#include "byte.h"
#include "str.h"
#include "substdio.h"

namespace {

constexpr int out_size = 8192;
constinit char out_buf[out_size];
constinit substdio out_ss{out_buf, 0, out_size, 1, substdio_write};

}  // namespace

// Goes through fatal, which flushes first, so output already buffered is still written before the
// exit.
void die_out_of_memory() {
    fatal(nullptr, "out of memory");
}

void out_put(const char *p, uint32_t n) {
    if (substdio_put(&out_ss, p, static_cast<int>(n)) == -1) {
        // Drops the unwritten bytes, so that a later flush does not try them again.
        out_ss.pending = 0;
        // Calls strerr_dies directly: fatal would call out_flush, which could fail on the same
        // descriptor and come back here.
        strerr_dies(exit_fatal, &strerr_sys, "tolva-bounces: fatal: unable to write output: ");
    }
}

void out_puts(const char *s) {
    out_put(s, str_len(s));
}

void out_sa(const stralloc &sa) {
    out_put(sa.bytes, sa.len);
}

void out_u64(uint64_t u) {
    // The largest uint64_t has 20 digits, so 24 bytes are enough.
    char buf[24];
    uint32_t i = sizeof buf;
    // Digits come lowest first, so the buffer is filled from its end: 507 stores 7, 0, 5 and
    // leaves i at 21. Testing u after the body makes 0 print as "0".
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    out_put(buf + i, static_cast<uint32_t>(sizeof buf - i));
}

void out_flush() {
    if (substdio_flush(&out_ss) == -1) {
        out_ss.pending = 0;
        strerr_dies(exit_fatal, &strerr_sys, "tolva-bounces: fatal: unable to write output: ");
    }
}

int cat_u64(stralloc *sa, uint64_t u) {
    char buf[24];
    uint32_t i = sizeof buf;
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    return stralloc_catb(sa, buf + i, static_cast<uint32_t>(sizeof buf - i));
}

int cat_score(stralloc *sa, double d) {
    if (d < 0) {
        d = 0;
    }
    // Rounding before the split lets a carry reach the whole part: 1.999 becomes 200 hundredths
    // and prints as "2", not "1.100".
    const auto hundredths = static_cast<uint64_t>(llround(d * 100));
    if (!cat_u64(sa, hundredths / 100)) {
        return 0;
    }
    const uint64_t frac = hundredths % 100;
    if (!frac) {
        return 1;
    }
    char f[3] = {'.', static_cast<char>('0' + frac / 10), static_cast<char>('0' + frac % 10)};
    // A final zero is left off: 2.5 gives frac 50 and appends ".5", while 0.05 gives frac 5 and
    // appends ".05".
    return stralloc_catb(sa, f, frac % 10 ? 3 : 2);
}

int cat_time(stralloc *sa, int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    // gmtime_r fails when the year does not fit in an int; the text then gets a question mark and
    // the call still counts as a success.
    if (!gmtime_r(&tt, &tm)) {
        return stralloc_cats(sa, "?");
    }
    char buf[32];
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return stralloc_catb(sa, buf, static_cast<uint32_t>(n));
}

namespace {

// The length of the well-formed UTF-8 sequence at p[0, n) (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
uint32_t utf8_len(const unsigned char *p, uint32_t n) {
    // Reads p[0] unchecked, so n must be at least 1; both callers loop only while i < n.
    const unsigned c = p[0];
    uint32_t len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xbf;
    if (c < 0x80) {
        return 1;
    }
    // 0xc0 and 0xc1 could only lead overlong forms of ASCII, so two-byte leads start at 0xc2.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        // Only the second byte has a range that depends on the lead. After 0xe0 a lower one would
        // be overlong, and after 0xed a higher one would be a surrogate: ed a0 80 would be U+D800.
        lo = c == 0xe0 ? 0xa0 : 0x80;
        hi = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        lo = c == 0xf0 ? 0x90 : 0x80;
        hi = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length test must come first, as it keeps p[1] from being read past the end.
    if (n < len || p[1] < lo || p[1] > hi) {
        return 0;
    }
    for (uint32_t i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) {
            return 0;
        }
    }
    return len;
}

constexpr char hex_digits[] = "0123456789abcdef";

// True when the well-formed sequence of len bytes at p is a C1 control (U+0080 to U+009F),
// which a terminal may take for the start of an escape sequence just as it takes ESC.
bool c1_control(const unsigned char *p, uint32_t len) {
    // These code points are encoded as c2 80 to c2 9f, so c2 a0, the no-break space, is the first
    // to pass.
    return len == 2 && p[0] == 0xc2 && p[1] < 0xa0;
}

}  // namespace

int cat_visible(stralloc *sa, const char *p, uint32_t n) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    for (uint32_t i = 0; i < n;) {
        const uint32_t len = utf8_len(u + i, n - i);
        if (len == 1 && u[i] >= 0x20 && u[i] != 0x7f) {
            // Doubling the backslash keeps the result unambiguous: an ESC byte gives \x1b, while
            // those four characters in the input give \\x1b.
            if (!(u[i] == '\\' ? stralloc_cats(sa, "\\\\") : stralloc_catb(sa, p + i, 1))) {
                return 0;
            }
        } else if (len > 1 && !c1_control(u + i, len)) {
            if (!stralloc_catb(sa, p + i, len)) {
                return 0;
            }
        } else {
            // Byte by byte: a C1 control's two bytes too.
            for (uint32_t k = 0; k < (len ? len : 1); ++k) {
                const unsigned b = u[i + k];
                const char esc[4] = {'\\', 'x', hex_digits[b >> 4], hex_digits[b & 15]};
                if (!stralloc_catb(sa, esc, 4)) {
                    return 0;
                }
            }
        }
        // A malformed byte advances the scan by one, so a valid sequence right after it is still
        // recognised.
        i += len ? len : 1;
    }
    return 1;
}

int cat_json(stralloc *sa, const char *p, uint32_t n) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    if (!stralloc_append(sa, "\"")) {
        return 0;
    }
    for (uint32_t i = 0; i < n;) {
        const uint32_t len = utf8_len(u + i, n - i);
        int ok = 1;
        if (len == 0) {
            ok = stralloc_cats(sa, "\xef\xbf\xbd");
        } else if (c1_control(u + i, len)) {
            const char esc[6] = {
                '\\', 'u', '0', '0', hex_digits[u[i + 1] >> 4], hex_digits[u[i + 1] & 15]};
            ok = stralloc_catb(sa, esc, 6);
        } else if (len > 1) {
            ok = stralloc_catb(sa, p + i, len);
        } else if (u[i] == '"' || u[i] == '\\') {
            const char esc[2] = {'\\', p[i]};
            ok = stralloc_catb(sa, esc, 2);
        } else if (u[i] < 0x20 || u[i] == 0x7f) {
            const char esc[6] = {'\\', 'u', '0', '0', hex_digits[u[i] >> 4], hex_digits[u[i] & 15]};
            ok = stralloc_catb(sa, esc, 6);
        } else {
            ok = stralloc_catb(sa, p + i, 1);
        }
        if (!ok) {
            return 0;
        }
        i += len ? len : 1;
    }
    return stralloc_append(sa, "\"");
}

int cat_one_line(stralloc *sa, const char *p, uint32_t n, uint32_t max) {
    // Text already in sa is kept and does not count towards max.
    const uint32_t start = sa->len;
    bool space = false;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A blank is only remembered here and written before the next other byte, which drops
            // trailing blanks; leading ones are dropped because nothing has been added yet.
            space = sa->len > start;
            continue;
        }
        if (space && !stralloc_append(sa, " ")) {
            return 0;
        }
        space = false;
        if (!stralloc_append(sa, &p[i])) {
            return 0;
        }
        // Tested after the append, so text of exactly max bytes is not cut. The dots are added on
        // top of max.
        if (sa->len - start > max) {
            // Back to the start of the UTF-8 sequence the cut falls in.
            uint32_t end = start + max;
            while (end > start && (static_cast<unsigned char>(sa->bytes[end]) & 0xc0) == 0x80) {
                --end;
            }
            sa->len = end;
            return stralloc_cats(sa, "...");
        }
    }
    return 1;
}

int table_cell(table *t, const char *p, uint32_t n) {
    // Appends the one NUL byte that ends the cell. A NUL inside p would split it in two and shift
    // the cells after it.
    return stralloc_catb(&t->cells, p, n) && stralloc_append(&t->cells, "");
}

int table_cells(table *t, const char *s) {
    return table_cell(t, s, str_len(s));
}

namespace {

uint32_t columns_of(const char *s) {
    uint32_t c = 0;
    for (; *s; ++s) {
        // Continuation bytes are not counted, so "caf\xc3\xa9" is five bytes but four columns.
        c += (static_cast<unsigned char>(*s) & 0xc0) != 0x80;
    }
    return c;
}

}  // namespace

// Cells lie row after row, so k % cols is a cell's column. The first pass finds the widths and the
// second prints. With cells present, columns must not be 0, as it is the divisor.
void table_print(table *t) {
    constexpr uint32_t max_columns = 16;
    uint32_t width[max_columns] = {};
    const uint32_t cols = t->columns < max_columns ? t->columns : max_columns;
    uint32_t k = 0;
    for (uint32_t i = 0; i < t->cells.len; i += str_len(t->cells.bytes + i) + 1, ++k) {
        const uint32_t w = columns_of(t->cells.bytes + i);
        if (width[k % cols] < w) {
            width[k % cols] = w;
        }
    }
    k = 0;
    for (uint32_t i = 0; i < t->cells.len; ++k) {
        const char *cell = t->cells.bytes + i;
        const uint32_t len = str_len(cell);
        const uint32_t col = k % cols;
        out_put(cell, len);
        if (col + 1 == cols) {
            out_puts("\n");
        } else {
            // Pads by columns, not bytes, with a gap of two: "ab" in a column of width 4 gets four
            // spaces.
            for (uint32_t w = columns_of(cell); w < width[col] + 2; ++w) {
                out_puts(" ");
            }
        }
        i += len + 1;
    }
    t->cells.len = 0;
    t->rows = 0;
}
