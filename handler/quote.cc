/*
 * Quotes the local part of a mail address when it could not stand bare. quote_need decides from a
 * byte table built at compile time and from the full-stop rules; quote then replaces its target
 * with a plain copy or the quoted form. quote2 passes only the text before the last at sign
 * through quote, using the shared quote_copy, so its calls must not overlap.
 */
#include <errno.h>

#include "errtext.h"
#include "store.h"
#include "str.h"

namespace {

// The atom set: letters, digits and !#$%&'*+-/=?^_`{|}~ and the full stop, which has rules
// of its own. Every other byte, 128 and up included, needs quoting.
constexpr bool atom_byte(unsigned c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    for (const char *p = "!#$%&'*+-/=?^_`{|}~."; *p; ++p) {
        if (static_cast<unsigned char>(*p) == c) {
            return true;
        }
    }
    return false;
}

struct atom_table {
    bool ok[256];
};

constexpr atom_table make_atom_table() {
    atom_table t{};
    for (unsigned c = 0; c < 256; ++c) {
        t.ok[c] = atom_byte(c);
    }
    return t;
}

constexpr atom_table atoms = make_atom_table();
static_assert(atoms.ok[unsigned{'.'}] && atoms.ok[unsigned{'~'}] && !atoms.ok[unsigned{' '}] &&
              !atoms.ok[unsigned{'@'}]);

constinit stralloc quote_copy{};

}  // namespace

int quote_need(const char *s, uint32_t n) {
    if (!n) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Without the cast, a byte of 128 or more could index below the table where char is
        // signed.
        if (!atoms.ok[static_cast<unsigned char>(s[i])]) {
            return 1;
        }
    }
    if (s[0] == '.' || s[n - 1] == '.') {
        return 1;
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (s[i] == '.' && s[i + 1] == '.') {
            return 1;
        }
    }
    return 0;
}

int quote(stralloc *target, const stralloc *source) {
    if (!quote_need(source->bytes, source->len)) {
        return stralloc_copy(target, source);
    }
    // Three double quotes need 2 * 3 + 2 = 8 bytes. In 32 bits a length of 2147483648 would wrap
    // to a room of 2.
    const uint64_t room = 2 * static_cast<uint64_t>(source->len) + 2;
    if (room > UINT32_MAX) {
        errno = error_nomem;
        return 0;
    }
    if (!stralloc_ready(target, static_cast<uint32_t>(room))) {
        return 0;
    }
    char *out = target->bytes;
    uint32_t k = 0;
    out[k++] = '"';
    for (uint32_t i = 0; i < source->len; ++i) {
        const char c = source->bytes[i];
        if (c == '\r' || c == '\n' || c == '"' || c == '\\') {
            out[k++] = '\\';
        }
        out[k++] = c;
    }
    out[k++] = '"';
    target->len = k;
    return 1;
}

int quote2(stralloc *target, const char *addr) {
    const uint32_t at = str_rchr(addr, '@');
    if (!stralloc_copys(&quote_copy, addr)) {
        return 0;
    }
    if (!addr[at]) {
        return quote(target, &quote_copy);
    }
    // For "a@b@host" at is 3, so "a@b" is quoted and "@host" is appended unchanged.
    quote_copy.len = at;
    if (!quote(target, &quote_copy)) {
        return 0;
    }
    return stralloc_cats(target, addr + at);
}
