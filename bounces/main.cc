// tolva-bounces: the reader of the bounce store that tolva-receipt fills.
//
//   tolva-bounces list [--json] DIR...
//   tolva-bounces take [--json] [--db FILE] DIR...
//   tolva-bounces report [--json] [--db FILE] [--list DIR] [--candidates]
//                        [--threshold N] [--hard-weight W] [--soft-weight W]
//                        [--unknown-weight W] [--reset-days N]
//   tolva-bounces forget [--db FILE] ADDRESS...
//
// DIR is a list directory; its bounces are the files of DIR/bounce/ and, for the digest,
// DIR/digest/bounce/ (a list of its own: "DIR/digest"). Lists are named by the real path of
// their directory. An option takes its value as the next argument or after "=" (--db=FILE);
// "--" ends the options.
//
// list: one record per bounce file (names dT.P and dT.P.n): the list, the file name, the
//   time (the name's second, UTC, ISO 8601), the address, the message number, the sender
//   (the Return-Path line's, as written there), the kind ("bounce": a message that came to
//   an addressed return address, "report": a failed recipient of a report), the status (the
//   enhanced status code given for this recipient, else the SMTP reply code, else empty),
//   the reason (the names of the peer parser Sisimai: userunknown, hostunknown, hasmoved,
//   notaccept, mailboxfull, mesgtoobig, suspend, filtered, blocked, expired, policyviolation,
//   spamdetected, virusdetected, norelaying, rejected, authfailure, requireptr,
//   securityerror, systemerror, networkerror, toomanyconn, speeding, contenterror,
//   syntaxerror; vacation, delivered, feedback, delayed for messages that are no failure;
//   else undefined), the class (hard: the address itself is bad, userunknown, hostunknown,
//   hasmoved, notaccept with a 5xx status; unknown: undefined and the no-failure reasons;
//   else soft) and the diagnostic (one line of at most 300 bytes, "..." at a cut; in the
//   table control bytes are shown as \xHH, in JSON as \u00HH). Human output: an aligned
//   table per bounce directory; --json: JSON Lines with the keys list, file, time, address,
//   message, sender, kind, status, reason, class, diagnostic. Temporary files (DT.P...) are
//   listed apart with their age (in JSON: the same keys, kind "temporary", message null, and
//   "age" in seconds); they are never read as bounces.
// take: the same records, each entered into the history and then its file removed. A file
//   is removed only after its record is committed (in batches of 256); one bounce (the same
//   list, address without regard to ASCII case, message number and text) counts once however
//   often it is stored or taken. Runs at once are safe. Temporary files 36 hours old or
//   older are dealt with when the run is the bounce directory's owner: a whole one is entered
//   unless the history already holds a bounce of its list, address and message number, then
//   removed; a torn one is removed. Younger ones are never touched. Symbolic links are never
//   followed; an entry that is no bounce file (a name not of the form, not a regular file, no
//   two NUL bytes, a bad message number, no whole Return-Path line) is named on standard
//   error and left in place.
// report: per address of the list (--list DIR) or of every list: bounces, days it bounced
//   on, first and last, hard and soft counts, score, candidate, and the latest bounce's
//   reason, class, status and diagnostic. --json: JSON Lines with the keys list, address,
//   bounces, days, first, last, hard, soft, unknown, score, candidate, reason, class, status,
//   diagnostic. --candidates prints the removal candidates only.
//   Removal candidate: each day an address bounced on counts once, with the weight of that
//   day's worst bounce (--hard-weight, default 1; --soft-weight, default 0.5;
//   --unknown-weight, default 0); the score starts again from 0 after more than
//   --reset-days days (default 7) without a bounce, and is 0 when the last bounce is older
//   than that; the address is a candidate when the score reaches --threshold (default 5).
// forget: drops every bounce of each ADDRESS (without regard to ASCII case) on every list.
//
// The history: --db FILE, else $TOLVA_BOUNCES_DB, else /var/lib/tolva/bounces/history.db (SQLite;
// keep it on a local disk). $TOLVA_BOUNCES_TIMEOUT: how long to wait for a busy database, in
// milliseconds (default 30000).
//
// Exit status: 0 done; 1 done, but an entry or a directory was left (named on standard
// error); 2 usage; 111 the run stopped (the database could not be opened, read or
// committed, a read or write failed, out of memory): files whose records were not committed
// are all still there.
#include <stdlib.h>
#include <sys/stat.h>

#include "env.h"
#include "history.h"
#include "out.h"
#include "report.h"
#include "str.h"
#include "take.h"

namespace {

[[noreturn]] void usage() {
    strerr_dies(exit_usage, nullptr,
                "tolva-bounces: usage: tolva-bounces list [--json] DIR... | take [--json] "
                "[--db FILE] DIR... | report [--json] [--db FILE] [--list DIR] [--candidates] "
                "[--threshold N] [--hard-weight W] [--soft-weight W] [--unknown-weight W] "
                "[--reset-days N] | forget [--db FILE] ADDRESS...");
}

struct options {
    bool json = false;
    const char *db = nullptr;
    const char *list = nullptr;
    report_rule rule = report_defaults;
};

// The value of an option: after "=" in the same argument, else the next argument.
const char *value(char **argv, int *i, const char *arg, uint32_t name_len) {
    if (arg[name_len] == '=') {
        return arg + name_len + 1;
    }
    if (arg[name_len] || !argv[*i + 1]) {
        usage();
    }
    return argv[++*i];
}

double number(const char *s) {
    char *end = nullptr;
    const double d = strtod(s, &end);
    if (!*s || *end || !(d >= 0) || d > 1e9) {
        strerr_dies(exit_usage, nullptr, "tolva-bounces: usage: not a number: ", s);
    }
    return d;
}

bool option(const char *arg, const char *name) {
    const uint32_t n = str_len(name);
    return !str_diffn(arg, name, n) && (arg[n] == 0 || arg[n] == '=');
}

// Reads the options that the command allows (a list of their names) and returns the index
// of the first operand.
int parse(char **argv, const char *allowed, options *o) {
    int i = 2;
    for (; argv[i]; ++i) {
        const char *a = argv[i];
        if (!str_diff(a, "--")) {
            return i + 1;
        }
        if (a[0] != '-' || !a[1]) {
            break;
        }
        // Each option's name with its brackets, so that "--db" is not found in "--dbx".
        const char *names[] = {"--json",      "--db",          "--list",        "--candidates",
                               "--threshold", "--hard-weight", "--soft-weight", "--unknown-weight",
                               "--reset-days"};
        const char *found = nullptr;
        for (const char *n : names) {
            if (option(a, n)) {
                found = n;
            }
        }
        if (!found) {
            usage();
        }
        stralloc want{};
        if (!stralloc_copys(&want, "[") || !stralloc_cats(&want, found) ||
            !stralloc_cats(&want, "]") || !stralloc_append(&want, "")) {
            die_out_of_memory();
        }
        bool ok = false;
        for (const char *p = allowed; *p; ++p) {
            if (!str_diffn(p, want.bytes, want.len - 1)) {
                ok = true;
            }
        }
        if (!ok) {
            usage();
        }
        const uint32_t len = str_len(found);
        if (!str_diff(found, "--json") || !str_diff(found, "--candidates")) {
            if (a[len]) {
                usage();
            }
            (found[2] == 'j' ? o->json : o->rule.candidates_only) = true;
        } else if (!str_diff(found, "--db")) {
            o->db = value(argv, &i, a, len);
        } else if (!str_diff(found, "--list")) {
            o->list = value(argv, &i, a, len);
        } else {
            const double d = number(value(argv, &i, a, len));
            if (found[2] == 't') {
                o->rule.threshold = d;
            } else if (found[2] == 'h') {
                o->rule.hard_weight = d;
            } else if (found[2] == 's') {
                o->rule.soft_weight = d;
            } else if (found[2] == 'u') {
                o->rule.unknown_weight = d;
            } else {
                o->rule.reset_days = static_cast<int64_t>(d);
            }
        }
    }
    return i;
}

// The database's file. An empty name and ":memory:" are SQLite's names of a database that
// goes with the run: take would remove files whose records nobody keeps.
const char *db_path(const options &o) {
    const char *e = env_get("TOLVA_BOUNCES_DB");
    const char *path = o.db ? o.db : e && *e ? e : history_default_path;
    if (!*path || !str_diff(path, ":memory:")) {
        strerr_dies(exit_usage, nullptr, "tolva-bounces: usage: not a database file: ", path);
    }
    return path;
}

}  // namespace

int main(int argc, char **argv) {
    // The history holds subscribers' addresses: not for every user to read.
    umask(027);
    if (argc < 2) {
        usage();
    }
    const char *cmd = argv[1];
    options o;
    if (!str_diff(cmd, "list")) {
        const int i = parse(argv, "[--json]", &o);
        if (!argv[i]) {
            usage();
        }
        return store_list(argv + i, o.json);
    }
    if (!str_diff(cmd, "take")) {
        const int i = parse(argv, "[--json][--db]", &o);
        if (!argv[i]) {
            usage();
        }
        history_open(db_path(o), true);
        return store_take(argv + i, o.json);
    }
    if (!str_diff(cmd, "report")) {
        const int i = parse(argv,
                            "[--json][--db][--list][--candidates][--threshold][--hard-weight]"
                            "[--soft-weight][--unknown-weight][--reset-days]",
                            &o);
        if (argv[i]) {
            usage();
        }
        char *real = nullptr;
        if (o.list) {
            real = realpath(o.list, nullptr);
            if (!real) {
                fatal(&strerr_sys, "unable to open ", o.list, ": ");
            }
        }
        history_open(db_path(o), false);
        const int status = report_run(real, o.json, o.rule);
        free(real);
        return status;
    }
    if (!str_diff(cmd, "forget")) {
        const int i = parse(argv, "[--db]", &o);
        if (!argv[i]) {
            usage();
        }
        history_open(db_path(o), true);
        return forget_run(argv + i);
    }
    usage();
}
