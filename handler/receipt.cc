// A delivery receipt: decode list address and number from the sender, take the token from
// the header, report to the recorder. Nothing is stored.
#include "receipt.h"

#include <unistd.h>

#include "case.h"
#include "fmt.h"
#include "recorder.h"
#include "state.h"
#include "str.h"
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
    constexpr char marker[] = "-return-";
    constexpr uint32_t marker_len = sizeof marker - 1;
    // The marker is looked for from the second byte on, at each hyphen in turn.
    for (char *p = snd + 1;;) {
        p += str_chr(p, '-');
        if (!*p) {
            return receipt_ok;
        }
        if (case_starts(p, marker)) {
            if (!scan_ulong(p + marker_len, num)) {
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
            fatal(exit_permanent, nullptr, "bad VERP format for receipt");
        case receipt_nomem:
            die_nomem();
        default:
            break;
    }

    // Only the header is searched: the first blank line ends the scan, and nothing after it
    // is read.
    token_take(token_extent::header);

    (void)subreceipt(workdir, msgnum, &tagline, listaddr.len ? listaddr.bytes : nullptr,
                     event_receipt, info_prefix, fatal_prefix);
    closesql();
    strerr_exit(exit_ok);
}
