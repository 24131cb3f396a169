// Start-up, invocation, control files and address decoding, then the hand-over to one of
// the three handling paths. Also the handler's process-wide state and exit routines.
#include "entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include "bounce.h"
#include "byte.h"
#include "case.h"
#include "env.h"
#include "errtext.h"
#include "receipt.h"
#include "sig.h"
#include "slurp.h"
#include "state.h"
#include "str.h"
#include "strerr.h"

constinit const char *dir = nullptr;
// Either dir itself or, in digest mode, the bytes of ddir. It only borrows that memory, so ddir
// must not change once workdir points into it.
constinit const char *workdir = nullptr;
constinit stralloc ddir{};
constinit char *sender = nullptr;
constinit const char *action = nullptr;
// Stays mode_decide until an option or the decoded address settles it; both decoders leave a mode
// that is already set alone.
constinit int mode = mode_decide;
constinit uint32_t when = 0;
constinit uint32_t msgnum = 0;
constinit stralloc outhost{};
constinit stralloc outlocal{};
constinit stralloc inlocal{};
constinit substdio ssin{};
constinit char inbuf[inbuf_size] = {};
constinit stralloc line{};
constinit stralloc tagline{};
// Filled by bounce_address with a closing NUL that len counts, so its bytes can be passed on as a
// C string.
constinit stralloc listaddr{};
constinit stralloc bounce{};

void die_usage() {
    strerr_dies(exit_permanent, nullptr, "tolva-receipt: usage: tolva-receipt [-dD] dir");
}

void die_nomem() {
    nomem(fatal_prefix);
}

// Serves two refusals: a LOCAL that decode_local rejects, and an action in which bounce_action
// finds no "-" after the number.
void die_badaddr() {
    fatal(exit_permanent, nullptr,
          "I don't accept messages at this address (inlocal and/or inhost don't match) "
          "(#5.1.1)");
}

void die_trash() {
    info("trash address");
}

void die_msgin() {
    fatal(exit_temporary, &strerr_sys, "unable to read input: ");
}

void nomem(const char *prefix) {
    strerr_dies(exit_temporary, nullptr, prefix, "out of memory");
}

// Turns text into a run of NUL-terminated strings, one per kept line. Trailing blanks are cut, and
// empty lines and those starting with "#" are dropped: "ab \n#x\ncd\n" gives "ab", NUL, "cd", NUL.
// Returns 0 when out of memory.
int getconf_parse(stralloc *target, const char *text, uint32_t len) {
    target->len = 0;
    uint32_t start = 0;
    while (start < len) {
        const uint32_t n = byte_chr(text + start, len - start, '\n');
        if (n == len - start) {
            break;  // the caller ends the text with "\n"; bytes after the last one are no line
        }
        uint32_t end = n;
        while (end > 0 && (text[start + end - 1] == ' ' || text[start + end - 1] == '\t')) {
            --end;
        }
        if (end > 0 && text[start] != '#') {
            if (!stralloc_catb(target, text + start, end)) {
                return 0;
            }
            if (!stralloc_append(target, "")) {
                return 0;
            }
        }
        start += n + 1;
    }
    return 1;
}

namespace {

// Raw file text, reused by each getconf call; the parsed lines are copied into the caller's
// stralloc, so earlier results survive.
constinit stralloc conf_data{};

}  // namespace

// Returns 0 only for an absent optional file, with sa left untouched; other failures end the
// process. A file without usable lines still gives 1, with sa empty.
int getconf(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
            const char *dirname) {
    if (!stralloc_copys(&conf_data, "")) {
        nomem(prefix);
    }
    switch (slurp(fn, &conf_data, 128)) {
        case -1:
            strerr_dies(exit_temporary, &strerr_sys, prefix, "unable to read ", dirname, "/", fn,
                        ": ");
        case 0:
            if (!flagrequired) {
                return 0;
            }
            strerr_dies(exit_permanent, nullptr, prefix, dirname, "/", fn, " does not exist");
        default:
            break;
    }
    // getconf_parse ignores bytes after the last "\n", so this keeps a final line that lacks one.
    if (!stralloc_append(&conf_data, "\n")) {
        nomem(prefix);
    }
    if (!getconf_parse(sa, conf_data.bytes, conf_data.len)) {
        nomem(prefix);
    }
    return 1;
}

int getconf_line(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
                 const char *dirname) {
    if (!getconf(sa, fn, flagrequired, prefix, dirname)) {
        return 0;
    }
    // Cuts at the first line's NUL, which stays in bytes but is not counted: "lists", NUL, "x",
    // NUL gets len 5.
    sa->len = byte_chr(sa->bytes, sa->len, 0);
    return 1;
}

int decode_default(const char *dflt, const char *local, int *md, const char **act) {
    *act = dflt;
    if (*md == mode_decide) {
        // In a digest address "digest-" and "return-" stand right before the action.
        constexpr uint64_t markers_len = sizeof "digest-return-" - 1;
        // With local "list-digest-return-receipt" and dflt "receipt", l is 26 and d is 7, so the
        // markers are looked for at 26 - 7 - 14 = 5, where "digest-" stands. The length test comes
        // first because the unsigned subtraction would wrap on a shorter local.
        const uint64_t d = str_len(dflt);
        const uint64_t l = str_len(local);
        if (l < d + markers_len) {
            *md = mode_plain;
        } else {
            *md = str_start(local + (l - d - markers_len), "digest-") ? mode_digest : mode_plain;
        }
    }
    return 1;
}

// With inlocal "list", the local part "list-digest-return-12-joe=host" gives digest mode and the
// action "12-joe=host".
int decode_local(const char *local, const stralloc *inl, int *md, const char **act) {
    // Checked first so that the comparison of inl->len bytes cannot run past the end of local.
    if (inl->len > str_len(local)) {
        return 0;
    }
    if (case_diffb(local, inl->len, inl->bytes)) {
        return 0;
    }
    constexpr char digest_marker[] = "-digest";
    constexpr char return_marker[] = "-return-";
    const char *rest = local + inl->len;
    // When an option has set the mode, "-digest" is not skipped here, so "-return-" must follow
    // the inlocal text directly.
    if (*md == mode_decide) {
        if (str_start(rest, digest_marker)) {
            *md = mode_digest;
            rest += sizeof digest_marker - 1;
        } else {
            *md = mode_plain;
        }
    }
    if (!str_start(rest, return_marker)) {
        return 0;
    }
    *act = rest + (sizeof return_marker - 1);
    return 1;
}

void handler_main(int argc, char **argv) {
    umask(022);
    sig_pipeignore();
    when = now();

    if (argc < 2 || !argv[1]) {
        die_usage();
    }
    const char *arg = argv[1];
    if (arg[0] == '-') {
        if (arg[1] == 'd') {
            mode = mode_digest;
        } else if (arg[1] == 'D') {
            mode = mode_plain;
        } else {
            die_usage();
        }
        if (argc < 3 || !argv[2]) {
            die_usage();
        }
        dir = argv[2];
    } else {
        dir = arg;
    }

    // Must come before the control files are read, as they are opened by bare name.
    if (chdir(dir) == -1) {
        fatal(exit_temporary, &strerr_sys, "unable to switch to ", dir, ": ");
    }

    sender = env_get("SENDER");
    const char *dflt = env_get("DEFAULT");
    const char *local = env_get("LOCAL");
    if (!sender) {
        fatal(exit_temporary, nullptr, "SENDER not set");
    }
    if (!local) {
        fatal(exit_temporary, nullptr, "LOCAL not set");
    }

    (void)getconf_line(&outhost, "outhost", 1, fatal_prefix, dir);
    (void)getconf_line(&outlocal, "outlocal", 1, fatal_prefix, dir);
    workdir = dir;

    // DEFAULT already holds the action, so inlocal is read, and required, only without it.
    if (dflt) {
        (void)decode_default(dflt, local, &mode, &action);
    } else {
        (void)getconf_line(&inlocal, "inlocal", 1, fatal_prefix, dir);
        if (!decode_local(local, &inlocal, &mode, &action)) {
            die_badaddr();
        }
    }

    if (mode == mode_digest) {
        if (!stralloc_copys(&ddir, dir) || !stralloc_cats(&ddir, "/digest") ||
            !stralloc_append(&ddir, "")) {
            die_nomem();
        }
        workdir = ddir.bytes;
    }

    if (!*action) {
        die_trash();
    }

    substdio_fdbuf(&ssin, substdio_read, 0, inbuf, inbuf_size);
    // Control would fall through to bounce_main if receipt_main returned. Any other action goes
    // there too, and is refused unless it has the number and "-".
    if (!case_diffs(action, "receipt")) {
        receipt_main();
    }
    bounce_main();
}
