// Start-up, invocation, control files and address decoding, then the hand-over to one of
// the three handling paths. Also the handler's process-wide state and exit routines.
#include <sys/stat.h>
#include <unistd.h>

#include "byte.h"
#include "case.h"
#include "env.h"
#include "errtext.h"
#include "sig.h"
#include "slurp.h"
#include "state.h"
#include "str.h"
#include "strerr.h"

constinit const char *dir = nullptr;
constinit const char *workdir = nullptr;
constinit stralloc ddir{};
constinit char *sender = nullptr;
constinit const char *action = nullptr;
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
constinit stralloc listaddr{};
constinit stralloc bounce{};

void die_usage() {
    strerr_die(exit_permanent, "tolva-receipt: usage: tolva-receipt [-dD] dir", nullptr,
               nullptr, nullptr, nullptr, nullptr, nullptr);
}

void die_nomem() {
    strerr_die(exit_temporary, fatal_prefix, "out of memory", nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

void die_badaddr() {
    strerr_die(exit_permanent, fatal_prefix,
               "I don't accept messages at this address (inlocal and/or inhost don't match) "
               "(#5.1.1)",
               nullptr, nullptr, nullptr, nullptr, nullptr);
}

void die_trash() {
    strerr_die(exit_ok, info_prefix, "trash address", nullptr, nullptr, nullptr, nullptr,
               nullptr);
}

void die_msgin() {
    strerr_die(exit_temporary, fatal_prefix, "unable to read input: ", nullptr, nullptr,
               nullptr, nullptr, &strerr_sys);
}

void nomem(const char *prefix) {
    strerr_die(exit_temporary, prefix, "out of memory", nullptr, nullptr, nullptr, nullptr,
               nullptr);
}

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

constinit stralloc conf_data{};

}  // namespace

int getconf(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
            const char *dirname) {
    if (!stralloc_copys(&conf_data, "")) {
        nomem(prefix);
    }
    switch (slurp(fn, &conf_data, 128)) {
        case -1:
            strerr_die(exit_temporary, prefix, "unable to read ", dirname, "/", fn, ": ",
                       &strerr_sys);
        case 0:
            if (!flagrequired) {
                return 0;
            }
            strerr_die(exit_permanent, prefix, dirname, "/", fn, " does not exist", nullptr,
                       nullptr);
        default:
            break;
    }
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
    sa->len = byte_chr(sa->bytes, sa->len, 0);
    return 1;
}

int decode_default(const char *dflt, const char *local, int *md, const char **act) {
    *act = dflt;
    if (*md == mode_decide) {
        // In a digest address "digest-" and "return-" (14 bytes) stand right before the action.
        const uint64_t d = str_len(dflt);
        const uint64_t l = str_len(local);
        if (l < d + 14) {
            *md = mode_plain;
        } else {
            *md = str_start(local + (l - d - 14), "digest-") ? mode_digest : mode_plain;
        }
    }
    return 1;
}

int decode_local(const char *local, const stralloc *inl, int *md, const char **act) {
    if (inl->len > str_len(local)) {
        return 0;
    }
    if (case_diffb(local, inl->len, inl->bytes)) {
        return 0;
    }
    const char *rest = local + inl->len;
    if (*md == mode_decide) {
        if (str_start(rest, "-digest")) {
            *md = mode_digest;
            rest += 7;
        } else {
            *md = mode_plain;
        }
    }
    if (!str_start(rest, "-return-")) {
        return 0;
    }
    *act = rest + 8;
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

    if (chdir(dir) == -1) {
        strerr_die(exit_temporary, fatal_prefix, "unable to switch to ", dir, ": ", nullptr,
                   nullptr, &strerr_sys);
    }

    sender = env_get("SENDER");
    const char *dflt = env_get("DEFAULT");
    const char *local = env_get("LOCAL");
    if (!sender) {
        strerr_die(exit_temporary, fatal_prefix, "SENDER not set", nullptr, nullptr, nullptr,
                   nullptr, nullptr);
    }
    if (!local) {
        strerr_die(exit_temporary, fatal_prefix, "LOCAL not set", nullptr, nullptr, nullptr,
                   nullptr, nullptr);
    }

    (void)getconf_line(&outhost, "outhost", 1, fatal_prefix, dir);
    (void)getconf_line(&outlocal, "outlocal", 1, fatal_prefix, dir);
    workdir = dir;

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
    if (!case_diffs(action, "receipt")) {
        receipt_main();
    }
    bounce_main();
}
