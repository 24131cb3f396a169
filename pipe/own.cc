/*
 * Collects a line piece by piece in one static buffer, then logs it, writes it to standard error
 * and ends the process. A line begins with own_start, grows through the append routines and is
 * finished by end_own; the die routines do all three steps themselves.
 */
#include "own.h"

#include "crash.h"
#include "errtext.h"
#include "fmt.h"
#include "mail_log.h"
#include "shown.h"
#include "signals.h"
#include "str.h"

namespace {

constexpr const char *own_prefix = "tolva-receipt-pipe: ";
// Must equal the length of own_prefix, because end_own skips this many bytes for the log.
constexpr uint32_t own_prefix_len = 20;
// Values from the envelope are shown up to this many bytes.
constexpr uint32_t show_max = 256;

constexpr uint32_t own_max = 8192;
constinit char own[own_max] = {};
constinit uint32_t own_len = 0;

}  // namespace

void own_cat(const char *s, uint32_t n) {
    // A full buffer drops the remaining bytes silently, so callers need no length check.
    for (uint32_t i = 0; i < n && own_len < own_max; ++i) {
        own[own_len++] = shown_byte(s[i]);
    }
}

void own_cats(const char *s) {
    own_cat(s, str_len(s));
}

void own_num(uint32_t u) {
    char buf[fmt_ulong_max];
    own_cat(buf, fmt_ulong(buf, u));
}

void own_show(const char *s, uint32_t n) {
    own_cats("<");
    own_cat(s, n < show_max ? n : show_max);
    if (n > show_max) {
        own_cats("...");
    }
    own_cats(">");
}

void own_start(const char *kind) {
    own_len = 0;
    own_cats(own_prefix);
    own_cats(kind);
}

void end_own(int status, int priority) {
    // Held before logging, so that an interrupt cannot add its own line or change the status in
    // between.
    signals_hold();
    // The log's tag names the front end already.
    mail_log(priority, own + own_prefix_len, own_len - own_prefix_len);
    end_with_line(status, own, own_len);
}

void own_die(const char *t1, const char *t2, const char *t3) {
    signals_hold();
    own_start("fatal: ");
    const char *const texts[] = {t1, t2, t3};
    for (const char *t : texts) {
        if (t) {
            own_cats(t);
        }
    }
    end_own(ex_tempfail, mail_log_err);
}

// The error number is a parameter, so the calls made here cannot disturb it as they could errno.
void own_die_sys(const char *what, int e, const char *name) {
    signals_hold();
    own_start("fatal: ");
    own_cats(what);
    if (name) {
        own_cats(name);
        own_cats(": ");
    }
    own_cats(error_str(e));
    end_own(ex_tempfail, mail_log_err);
}

void own_die_nomem() {
    own_die("out of memory");
}
