// A bounce report: read it in paragraphs (runs of lines up to and including a line that is
// exactly "\n"), check the intro, and record and store each failure paragraph that starts
// with "<address>:". Any other shape ends as a trash address, unless the list asks for
// delivery status notifications (the control file dsn): then a report that would end as
// trash before it recorded anything is read again, whole, as a notification.
#include "report.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte.h"
#include "errtext.h"
#include "getln.h"
#include "input.h"
#include "notice.h"
#include "open.h"
#include "recorder.h"
#include "state.h"
#include "store.h"
#include "str.h"

namespace {

constinit stralloc paragraph{};
constinit stralloc header{};
constinit stralloc intro{};
constinit stralloc failure{};
// A failure paragraph went to the recorder: reading the message once more as a notification
// could report its failures twice, so its trash end stays as it is.
constinit bool recorded = false;

}  // namespace

// The control file is looked for only when it matters: by a report that would end as trash,
// and by an addressed bounce before it is recorded. Its presence is what counts (stat: a
// symbolic link to it counts, its contents, type and permissions do not). When its presence
// cannot be told (stat fails for another reason than its absence), the run ends with a
// temporary failure rather than guess: dropped as trash, a notification would be lost for
// good.
bool dsn_wanted() {
    const char *name = mode == mode_digest ? "digest/dsn" : "dsn";
    struct stat st {};
    if (stat(name, &st) == 0) {
        return true;
    }
    if (errno == error_noent || errno == ENOTDIR) {
        return false;
    }
    fatal(exit_temporary, &strerr_sys, "unable to read ", dir, "/", name, ": ");
}

namespace {

// One failed recipient of a notification, as the report path does a failure paragraph: the
// recorder, then the store (whose cap, checked before each file, ends the run). The bounce
// text is the notification's header and the blocks that name this recipient, never the
// whole notification again for each one.
void notice_failure(void * /*ctx*/, const char *addr, uint32_t n, const notice_span *blocks,
                    uint32_t count) {
    if (!stralloc_copyb(&listaddr, addr, n) || !stralloc_append(&listaddr, "")) {
        die_nomem();
    }
    const int r = subreceipt(workdir, msgnum, &tagline, listaddr.bytes, event_bounce, info_prefix,
                             fatal_prefix);
    if (r == recorder_no_token || r == recorder_inactive) {
        return;
    }
    // A block cut from inside a line (a form hands the line that names the address) ends
    // with a line end of its own in the stored text, so that the next does not run on.
    failure.len = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!stralloc_catb(&failure, blocks[i].p, blocks[i].n)) {
            die_nomem();
        }
        if (i + 1 < count && failure.len > 0 && failure.bytes[failure.len - 1] != '\n' &&
            !stralloc_append(&failure, "\n")) {
            die_nomem();
        }
    }
    doit(listaddr.bytes, msgnum, when, &failure);
}

[[noreturn]] void report_trash() {
    if (recorded || !dsn_wanted()) {
        die_trash();
    }
    if (seek_set(0, 0) == -1) {
        fatal(exit_temporary, &strerr_sys, "unable to seek input: ");
    }
    bounce.len = 0;
    if (slurp_message(&bounce) == -1) {
        die_msgin();
    }
    // The list's own addresses, which a returned post names, are never a failed recipient.
    if (!notice_own_list(outlocal.bytes, outlocal.len, outhost.bytes, outhost.len)) {
        die_nomem();
    }
    notice_kind kind = notice_kind::none;
    const int found = notice_read(bounce.bytes, bounce.len, notice_failure, nullptr, &kind);
    if (found == -1) {
        die_nomem();
    }
    if (found == 0) {
        die_trash();
    }
    closesql();
    strerr_exit(exit_ok);
}

void read_paragraph() {
    paragraph.len = 0;
    do {
        int match = 0;
        if (getln(&ssin, &line, &match, '\n') == -1) {
            die_msgin();
        }
        if (!match) {
            report_trash();
        }
        if (!stralloc_cat(&paragraph, &line)) {
            die_nomem();
        }
    } while (line.len > 1);
}

void handle_failure() {
    if (!stralloc_copy(&failure, &paragraph)) {
        die_nomem();
    }
    // The first line, without the blanks an agent may leave after the colon: they are not
    // part of the address.
    uint32_t i = byte_chr(failure.bytes, failure.len, '\n');
    while (i > 0 && (failure.bytes[i - 1] == ' ' || failure.bytes[i - 1] == '\t')) {
        --i;
    }
    if (i < 3) {
        report_trash();
    }
    const char *addr = failure.bytes + 1;
    const uint32_t n = i - 3;
    if (byte_chr(addr, n, 0) < n) {
        return;
    }
    if (!stralloc_copyb(&listaddr, addr, n) || !stralloc_append(&listaddr, "")) {
        die_nomem();
    }
    recorded = true;
    const int r = subreceipt(workdir, msgnum, &tagline, listaddr.bytes, event_bounce, info_prefix,
                             fatal_prefix);
    // Stored by the addressed-bounce rule: what the recorder refuses is not kept. The store
    // checks the cap before each file and ends the run there once it is reached.
    if (r == recorder_no_token || r == recorder_inactive) {
        return;
    }
    // Combined only for a failure that is stored: building it for every paragraph, skipped
    // ones included, would cost the header's size once per paragraph.
    if (!stralloc_copy(&bounce, &header) || !stralloc_cat(&bounce, &intro) ||
        !stralloc_cat(&bounce, &failure)) {
        die_nomem();
    }
    doit(listaddr.bytes, msgnum, when, &bounce);
}

}  // namespace

void report_main() {
    read_paragraph();
    if (!stralloc_copy(&header, &paragraph)) {
        die_nomem();
    }
    for (;;) {
        read_paragraph();
        if (paragraph.len >= 2 && paragraph.bytes[0] == '-' && paragraph.bytes[1] == '-') {
            continue;
        }
        break;
    }
    constexpr char intro_text[] = "Hi. This is the";
    constexpr uint32_t intro_len = sizeof intro_text - 1;
    if (paragraph.len < intro_len || str_diffn(paragraph.bytes, intro_text, intro_len) != 0) {
        report_trash();
    }
    if (!stralloc_copy(&intro, &paragraph)) {
        die_nomem();
    }
    for (;;) {
        read_paragraph();
        if (paragraph.bytes[0] == '-') {
            closesql();
            strerr_exit(exit_ok);
        }
        if (paragraph.bytes[0] == '<') {
            handle_failure();
        }
    }
}
