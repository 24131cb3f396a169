// A bounce report: read it in paragraphs (runs of lines up to and including a line that is
// exactly "\n"), check the intro, and record and store each failure paragraph that starts
// with "<address>:". Any other shape ends as a trash address.
#include "report.h"

#include <unistd.h>

#include "byte.h"
#include "getln.h"
#include "recorder.h"
#include "state.h"
#include "store.h"
#include "str.h"

namespace {

constinit stralloc paragraph{};
constinit stralloc header{};
constinit stralloc intro{};
constinit stralloc failure{};

void read_paragraph() {
    paragraph.len = 0;
    do {
        int match = 0;
        if (getln(&ssin, &line, &match, '\n') == -1) {
            die_msgin();
        }
        if (!match) {
            die_trash();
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
    const uint32_t i = byte_chr(failure.bytes, failure.len, '\n');
    if (i < 3) {
        die_trash();
    }
    const char *addr = failure.bytes + 1;
    const uint32_t n = i - 3;
    if (byte_chr(addr, n, 0) < n) {
        return;
    }
    if (!stralloc_copyb(&listaddr, addr, n) || !stralloc_append(&listaddr, "")) {
        die_nomem();
    }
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
        die_trash();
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
