#include "invocation.h"

#include <fcntl.h>
#include <unistd.h>

#include "alloc.h"
#include "env.h"
#include "mail_log.h"
#include "own.h"
#include "recipient.h"
#include "str.h"
#include "substdio.h"

#ifndef TOLVA_VERSION
#define TOLVA_VERSION "unknown"
#endif

namespace {

constexpr const char *usage_text =
    "usage: tolva-receipt-pipe [-d|-D] listdir listname [sender recipient]";

[[noreturn]] void die_usage() {
    own_start(usage_text);
    end_own(ex_tempfail, mail_log_err);
}

[[noreturn]] void print_and_exit(const char *text) {
    char buf[128];
    substdio ss{};
    substdio_fdbuf(&ss, substdio_write, 1, buf, sizeof buf);
    const int ok =
        substdio_puts(&ss, text) == 0 && substdio_puts(&ss, "\n") == 0 && substdio_flush(&ss) == 0;
    _exit(ok ? ex_ok : ex_tempfail);
}

// Static, because the environment handed out points into these buffers until the process ends;
// another call of the function that fills them overwrites the earlier result.
constinit stralloc sender_var{};
constinit stralloc unquoted{};
constinit stralloc local_var{};
constinit stralloc default_var{};

// The value comes with a length because LOCAL and DEFAULT are slices of the recipient with no
// terminator of their own; the last append supplies it.
void make_var(stralloc *sa, const char *name, const char *value, uint32_t n) {
    if (!stralloc_copys(sa, name) || !stralloc_catb(sa, value, n) || !stralloc_append(sa, "")) {
        own_die_nomem();
    }
}

// The bytes of an atom in a local part: letters, digits, the marks that need no quoting
// (the full stop apart, which joins the words), and any byte from 0x80 on (an address in UTF-8).
int atom_byte(char c) {
    constexpr char marks[] = "!#$%&'*+-/=?^_`{|}~";
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           u >= 0x80 || (u && str_chr(marks, u) < sizeof marks - 1);
}

// The "=" belongs to the match, so a variable such as SENDERX is kept.
int replaced(const char *entry) {
    return str_start(entry, "SENDER=") || str_start(entry, "LOCAL=") ||
           str_start(entry, "DEFAULT=");
}

}  // namespace

int std_fds_open() {
    int stdin_closed = 0;
    // Upward order matters: open returns the lowest free descriptor, so a closed 0 is normally
    // filled by open itself and needs no dup2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            continue;
        }
        stdin_closed |= fd == 0;
        const int null = open("/dev/null", O_RDWR);
        if (null != -1 && null != fd) {
            (void)dup2(null, fd);
            (void)close(null);
        }
    }
    return stdin_closed;
}

invocation parse_args(int argc, char **argv) {
    invocation inv{};
    int i = 1;
    if (i < argc && argv[i][0] == '-') {
        if (!str_diff(argv[i], "--help")) {
            print_and_exit(usage_text);
        }
        if (!str_diff(argv[i], "--version")) {
            print_and_exit("tolva-receipt-pipe " TOLVA_VERSION);
        }
        // Only the handler's two flags, alone; anything else that looks like an option is a
        // configuration mistake, which must keep the mail queued.
        if (str_diff(argv[i], "-d") && str_diff(argv[i], "-D")) {
            die_usage();
        }
        inv.flag = argv[i++];
    }
    // With "-d dir list" i is 2 and argc 4, which leaves 2: the envelope then comes from the
    // environment.
    const int left = argc - i;
    if (left != 2 && left != 4) {
        die_usage();
    }
    inv.listdir = argv[i];
    inv.listname = argv[i + 1];
    // Only these two must be non-empty; an empty sender passes, as bounces have one.
    if (!*inv.listdir || !*inv.listname) {
        die_usage();
    }
    if (left == 4) {
        inv.sender = argv[i + 2];
        inv.recipient = argv[i + 3];
        return inv;
    }
    // Exim and OpenSMTPD give the envelope in these two variables. Without them the delivery
    // is set up wrongly; the mail waits in the queue until that is mended.
    inv.sender = env_get("SENDER");
    inv.recipient = env_get("RECIPIENT");
    if (!inv.sender) {
        own_die("SENDER not set");
    }
    // Sender arguments returned above are taken literally; only the variable's form carries quotes
    // to remove.
    inv.sender = sender_unquoted(inv.sender);
    if (!inv.recipient) {
        own_die("RECIPIENT not set");
    }
    return inv;
}

const char *sender_unquoted(const char *sender) {
    if (!sender[str_chr(sender, '"')]) {
        return sender;  // nothing quoted
    }
    if (!stralloc_copys(&unquoted, "")) {
        own_die_nomem();
    }
    uint32_t i = 0;
    for (;;) {
        if (sender[i] == '"') {
            for (++i; sender[i] != '"'; ++i) {
                if (sender[i] == '\\') {
                    ++i;
                }
                if (!sender[i]) {
                    return sender;  // no closing quote
                }
                if (!stralloc_append(&unquoted, sender + i)) {
                    own_die_nomem();
                }
            }
            ++i;
        } else {
            const uint32_t from = i;
            while (atom_byte(sender[i])) {
                ++i;
            }
            if (i == from) {
                return sender;  // an empty word, or one that is neither atom nor quoted
            }
            if (!stralloc_catb(&unquoted, sender + from, i - from)) {
                own_die_nomem();
            }
        }
        if (sender[i] != '.') {
            break;
        }
        if (!stralloc_append(&unquoted, ".")) {
            own_die_nomem();
        }
        ++i;
    }
    if (sender[i] && sender[i] != '@') {
        return sender;  // more of the local part that is not a word
    }
    if (!stralloc_cats(&unquoted, sender + i) || !stralloc_append(&unquoted, "")) {
        own_die_nomem();
    }
    return unquoted.bytes;
}

char **handler_env(const invocation &inv, char **env) {
    const char *rcpt = inv.recipient;
    const uint32_t rlen = str_len(rcpt);
    const uint32_t llen = recipient_local(rcpt, rlen);
    uint32_t action = 0;
    if (!recipient_action(rcpt, llen, inv.listname, &action)) {
        own_start("fatal: ");
        own_show(rcpt, rlen);
        own_cats(" is not a return address of the list ");
        own_show(inv.listname, str_len(inv.listname));
        own_cats(" (#5.1.1)");
        end_own(ex_nouser, mail_log_err);
    }
    make_var(&sender_var, "SENDER=", inv.sender, str_len(inv.sender));
    make_var(&local_var, "LOCAL=", rcpt, llen);
    // For list "list" and list-return-123-joe=host@h, llen is 24 and action 12, so DEFAULT is the
    // last 12 bytes, 123-joe=host.
    make_var(&default_var, "DEFAULT=", rcpt + action, llen - action);

    uint32_t count = 0;
    for (char **e = env; *e; ++e) {
        ++count;
    }
    // Four extra slots serve the three derived entries and the closing null; the check keeps the
    // size in bytes within 32 bits.
    if (count > (UINT32_MAX / sizeof(char *)) - 4) {
        own_die_nomem();
    }
    char **out = reinterpret_cast<char **>(alloc((count + 4) * sizeof(char *)));
    if (!out) {
        own_die_nomem();
    }
    uint32_t n = 0;
    out[n++] = sender_var.bytes;
    out[n++] = local_var.bytes;
    out[n++] = default_var.bytes;
    // Pointers alone are copied, and dropped entries merely leave spare slots at the end.
    for (char **e = env; *e; ++e) {
        if (!replaced(*e)) {
            out[n++] = *e;
        }
    }
    out[n] = nullptr;
    return out;
}
