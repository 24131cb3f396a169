#include "token.h"

#include <stdint.h>

#include "case.h"
#include "getln.h"
#include "state.h"

int token_scan(substdio *ss, stralloc *ln, stralloc *tag, token_extent extent) {
    constexpr char name[] = "X-Tlauth: ";
    constexpr uint32_t name_len = sizeof name - 1;
    // Each line is looked at where it lies in the input buffer; only a line that spans
    // refills is gathered in ln, as getln would. The reads and the results are those of
    // getln, without copying every line of a large message once more.
    for (;;) {
        char *cont = nullptr;
        int clen = 0;
        if (getln2(ss, ln, &cont, &clen, '\n') == -1) {
            return -1;
        }
        if (!clen) {
            return 1;
        }
        const char *text = cont;
        uint32_t len = static_cast<uint32_t>(clen);
        if (ln->len) {
            if (!stralloc_catb(ln, cont, len)) {
                return -1;
            }
            text = ln->bytes;
            len = ln->len;
        }
        if (extent == token_extent::header && len == 1) {
            return 1;
        }
        // Most lines are ruled out by their first three bytes, without the call.
        if (len > name_len && (text[0] | 0x20) == 'x' && text[1] == '-' &&
            (text[2] | 0x20) == 't' && case_startb(text, len, name)) {
            // The token is the rest of the line without its "\n".
            return stralloc_catb(tag, text + name_len, len - name_len - 1) ? 1 : 0;
        }
    }
}

void token_take(token_extent extent) {
    switch (token_scan(&ssin, &line, &tagline, extent)) {
        case -1:
            die_msgin();
        case 0:
            die_nomem();
        default:
            break;
    }
}
