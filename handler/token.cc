#include "token.h"

#include "case.h"
#include "getln.h"

int token_scan(substdio *ss, stralloc *ln, stralloc *tag, int header_only) {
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
        if (header_only && len == 1) {
            return 1;
        }
        if (case_startb(text, len, "X-Tlauth: ")) {
            return stralloc_catb(tag, text + 10, len - 11) ? 1 : 0;
        }
    }
}
