// A delivery receipt: decode list address and number from the sender, take the token from
// the header, report to the recorder. Nothing is stored.
#include "receipt.h"

#include <unistd.h>

#include "case.h"
#include "fmt.h"
#include "recorder.h"
#include "state.h"
#include "str.h"
#include "strerr.h"
#include "token.h"

int receipt_decode(char *snd, stralloc *addr, uint32_t *num) {
    *num = 0;
    addr->len = 0;
    const char *host = "";
    const uint32_t at = str_rchr(snd, '@');
    if (snd[at]) {
        snd[at] = 0;
        host = snd + at + 1;
    }
    if (!*snd) {
        return receipt_ok;
    }
    // The marker is looked for from the second byte on, at each hyphen in turn.
    for (char *p = snd + 1;;) {
        p += str_chr(p, '-');
        if (!*p) {
            return receipt_ok;
        }
        if (case_starts(p, "-return-")) {
            if (!scan_ulong(p + 8, num)) {
                return receipt_badverp;
            }
            *p = 0;
            if (!stralloc_copys(addr, snd) || !stralloc_append(addr, "@") ||
                !stralloc_cats(addr, host) || !stralloc_append(addr, "")) {
                return receipt_nomem;
            }
            return receipt_ok;
        }
        ++p;
    }
}

void receipt_main() {
    switch (receipt_decode(sender, &listaddr, &msgnum)) {
        case receipt_badverp:
            strerr_die(exit_permanent, fatal_prefix, "bad VERP format for receipt", nullptr,
                       nullptr, nullptr, nullptr, nullptr);
        case receipt_nomem:
            die_nomem();
        default:
            break;
    }

    // Only the header is searched: the first blank line ends the scan.
    switch (token_scan(&ssin, &line, &tagline, 1)) {
        case -1:
            die_msgin();
        case 0:
            die_nomem();
        default:
            break;
    }

    (void)subreceipt(workdir, msgnum, &tagline, listaddr.len ? listaddr.bytes : nullptr,
                     event_receipt, info_prefix, fatal_prefix);
    closesql();
    _exit(exit_ok);
}
