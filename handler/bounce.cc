// A bounce: the number from the action, the token from anywhere in the message, a rewind,
// then either the addressed bounce (record and store the whole message) or the report. With
// the control file dsn, an addressed bounce that is plainly no failure is neither.
#include "bounce.h"

#include <unistd.h>

#include "fmt.h"
#include "input.h"
#include "notice.h"
#include "open.h"
#include "recorder.h"
#include "report.h"
#include "slurp.h"
#include "state.h"
#include "store.h"
#include "str.h"
#include "strerr.h"
#include "token.h"

int bounce_action(const char *act, uint32_t *num, const char **rest) {
    const uint32_t i = scan_ulong(act, num);
    if (act[i] != '-') {
        return 0;
    }
    *rest = act + i + 1;
    return 1;
}

int bounce_address(stralloc *addr, const char *rest) {
    const uint32_t eq = str_rchr(rest, '=');
    if (!stralloc_copyb(addr, rest, eq)) {
        return 0;
    }
    if (rest[eq]) {
        if (!stralloc_append(addr, "@") || !stralloc_cats(addr, rest + eq + 1)) {
            return 0;
        }
    }
    return stralloc_append(addr, "");
}

namespace {

// A delay warning, a delivery report, a feedback report or an auto-reply arrives at the
// addressed return address too (an auto-reply answers the envelope sender): read as the
// notification reader reads it, such a message says nothing failed, so it ends here with
// an info line that names it. A failure, or a message the reader cannot tell, goes on.
void skip_no_failure() {
    notice_kind kind = notice_kind::none;
    if (notice_read(bounce.bytes, bounce.len, nullptr, nullptr, &kind) == -1) {
        die_nomem();
    }
    const char *what = notice_kind_text(kind);
    if (what) {
        strerr_dies(exit_ok, nullptr, info_prefix, what, ": not a bounce");
    }
}

}  // namespace

void bounce_main() {
    const char *rest = nullptr;
    if (!bounce_action(action, &msgnum, &rest)) {
        die_badaddr();
    }

    // The token may stand anywhere: a bounce usually carries it in the returned message.
    token_take(token_extent::whole_message);

    if (seek_set(0, 0) == -1) {
        fatal(exit_temporary, &strerr_sys, "unable to seek input: ");
    }
    substdio_fdbuf(&ssin, substdio_read, 0, inbuf, inbuf_size);

    if (!*rest) {
        report_main();
    }

    if (slurp_message(&bounce) == -1) {
        die_msgin();
    }
    if (dsn_wanted()) {
        skip_no_failure();
    }
    if (!bounce_address(&listaddr, rest)) {
        die_nomem();
    }
    const int r = subreceipt(workdir, msgnum, &tagline, listaddr.bytes, event_bounce, info_prefix,
                             fatal_prefix);
    if (r == recorder_inactive) {
        info("this sublist is not active");
    }
    if (r == recorder_no_token) {
        info("message does not have valid authentication token");
    }
    doit(listaddr.bytes, msgnum, when, &bounce);
    closesql();
    strerr_exit(exit_ok);
}
