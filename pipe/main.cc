// tolva-receipt-pipe: runs tolva-receipt for one message of a transfer agent's pipe
// delivery. It takes the list directory, the list name and the envelope (as arguments, or
// from SENDER and RECIPIENT), derives SENDER, LOCAL and DEFAULT, gives the program a
// rewindable standard input (an unnamed spool when the message comes on a pipe), runs
// ../../bin/tolva-receipt beside its own location, copies every line the program prints to
// the mail log, writes the decisive line on standard error and ends with a sysexits status.
// It starts no other process: one vfork and one exec per message.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "alloc.h"
#include "byte.h"
#include "env.h"
#include "errtext.h"
#include "fmt.h"
#include "frontend.h"
#include "mail_log.h"
#include "open.h"
#include "output.h"
#include "pidfd.h"
#include "recipient.h"
#include "str.h"
#include "stralloc.h"
#include "substdio.h"

namespace {

// The transfer agents read sysexits codes: 67 fails the message for good, 75 defers it.
constexpr int ex_ok = 0, ex_nouser = 67, ex_tempfail = 75;
// The program's own statuses.
constexpr int prog_ok = 0, prog_permanent = 100, prog_temporary = 111;

constexpr const char *usage_text =
    "usage: tolva-receipt-pipe [-d|-D] listdir listname [sender recipient]";
constexpr const char *program_name = "tolva-receipt";
constexpr const char *program_rel = "/../../bin/tolva-receipt";
// Values from the envelope are shown up to this many bytes in the front end's own lines.
constexpr uint32_t show_max = 256;

// ---- The front end's own line: "tolva-receipt-pipe: " + text, on standard error and in
// the mail log. Built in a fixed buffer; pieces that do not fit are cut.

constexpr uint32_t own_max = 8192;
constinit char own[own_max] = {};
constinit uint32_t own_len = 0;

void own_cat(const char *s, uint32_t n) {
    const uint32_t room = own_max - own_len;
    if (n > room) {
        n = room;
    }
    byte_copy(own + own_len, n, s);
    own_len += n;
}

void own_cats(const char *s) {
    own_cat(s, str_len(s));
}

void own_num(uint32_t u) {
    char buf[fmt_ulong_max];
    own_cat(buf, fmt_ulong(buf, u));
}

// An envelope value, in angle brackets, with control bytes shown as "?" so that the line
// stays one line, and cut after show_max bytes.
void own_show(const char *s, uint32_t n) {
    own_cats("<");
    for (uint32_t i = 0; i < n && i < show_max; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char shown = (c < 0x20 || c == 0x7f) ? '?' : s[i];
        own_cat(&shown, 1);
    }
    if (n > show_max) {
        own_cats("...");
    }
    own_cats(">");
}

// ---- Standard error: exactly one line, written once at the end.

// Room for the longest line of either kind, a cut mark and the newline.
constexpr int errbuf_size = static_cast<int>(output_line_max) + 16;
static_assert(own_max < output_line_max);
constinit char errbuf[errbuf_size] = {};
constinit substdio sserr = {errbuf, 0, errbuf_size, 2, substdio_write};

// Errors on standard error cannot be reported anywhere: the status still goes out.
[[noreturn]] void end_with_line(int status, const char *text, uint32_t len) {
    (void)substdio_put(&sserr, text, static_cast<int>(len));
    (void)substdio_put(&sserr, "\n", 1);
    (void)substdio_flush(&sserr);
    _exit(status);
}

// ---- Signals. SIGTERM (a transfer agent's time limit), SIGINT and SIGHUP end the front
// end with 75; while the program runs they are passed on to it first, and the end waits
// for it. They are held blocked wherever the front end writes its line or starts the
// program, so a handler never runs in the middle of either; while the program runs they are
// let through only inside the waits for it (see wait_readable).

constexpr int caught_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int caught_count = sizeof caught_signals / sizeof caught_signals[0];
// Dispositions changed for the front end itself and restored for the program, in order:
// the caught signals, then SIGPIPE and SIGXFSZ (ignored, so that failures come back as
// errors), then SIGCHLD (default, so that the program can be waited for).
constexpr int changed_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD};
constexpr int changed_count = sizeof changed_signals / sizeof changed_signals[0];
constinit struct sigaction saved_actions[changed_count] = {};
constinit sigset_t saved_mask = {};
constinit sigset_t held_mask = {};

volatile sig_atomic_t caught = 0;
volatile pid_t child = 0;
volatile int exec_errno = 0;

const char *signal_name(int sig) {
    return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
}

void hold_signals() {
    (void)sigprocmask(SIG_SETMASK, &held_mask, nullptr);
}

void release_signals() {
    (void)sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

void own_start(const char *kind) {
    own_len = 0;
    own_cats("tolva-receipt-pipe: ");
    own_cats(kind);
}

// Ends with the front end's own line (built with own_start and the own_ helpers).
[[noreturn]] void end_own(int status, int priority) {
    constexpr uint32_t prefix = 20;  // "tolva-receipt-pipe: ", not repeated after the tag
    mail_log(priority, static_cast<uint32_t>(getpid()), own + prefix, own_len - prefix);
    end_with_line(status, own, own_len);
}

[[noreturn]] void die(const char *t1, const char *t2 = nullptr, const char *t3 = nullptr) {
    hold_signals();
    own_start("fatal: ");
    const char *texts[] = {t1, t2, t3};
    for (const char *t : texts) {
        if (t) {
            own_cats(t);
        }
    }
    end_own(ex_tempfail, mail_log_err);
}

[[noreturn]] void die_sys(const char *what, int e, const char *name = nullptr) {
    hold_signals();
    own_start("fatal: ");
    own_cats(what);
    if (name) {
        own_cats(name);
        own_cats(": ");
    }
    own_cats(error_str(e));
    end_own(ex_tempfail, mail_log_err);
}

[[noreturn]] void die_interrupted(int sig) {
    own_start("fatal: interrupted by ");
    own_cats(signal_name(sig));
    end_own(ex_tempfail, mail_log_err);
}

void on_signal(int sig) {
    const pid_t c = child;
    if (c > 0) {
        caught = sig;
        (void)kill(c, sig);
        return;
    }
    // Before the program is started nothing is worth finishing: the spool has no name, so
    // ending here leaves nothing behind. The other own lines are written with the signals
    // held, so the buffer is free.
    die_interrupted(sig);
}

void setup_signals() {
    sigemptyset(&held_mask);
    for (const int sig : caught_signals) {
        sigaddset(&held_mask, sig);
    }
    (void)sigprocmask(SIG_BLOCK, nullptr, &saved_mask);
    sigorset(&held_mask, &held_mask, &saved_mask);
    for (int i = 0; i < changed_count; ++i) {
        const int sig = changed_signals[i];
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = SIG_DFL;
        if (i < caught_count) {
            sa.sa_handler = on_signal;
            sa.sa_mask = held_mask;
        } else if (sig != SIGCHLD) {
            sa.sa_handler = SIG_IGN;
        }
        (void)sigaction(sig, &sa, &saved_actions[i]);
        // A signal the agent ignores stays ignored (nohup, a shell's background job).
        if (i < caught_count && saved_actions[i].sa_handler == SIG_IGN) {
            (void)sigaction(sig, &saved_actions[i], nullptr);
        }
    }
}

// ---- Invocation.

struct invocation {
    const char *flag;  // "-d", "-D" or null
    const char *listdir;
    const char *listname;
    const char *sender;  // null: from the environment
    const char *recipient;
};

[[noreturn]] void die_usage() {
    hold_signals();
    own_start(usage_text);
    end_own(ex_tempfail, mail_log_err);
}

invocation parse_args(int argc, char **argv) {
    invocation inv{};
    int i = 1;
    if (i < argc && argv[i][0] == '-') {
        // Only the program's two flags, alone; anything else that looks like an option is a
        // configuration mistake, which must keep the mail queued.
        if (str_diff(argv[i], "-d") && str_diff(argv[i], "-D")) {
            die_usage();
        }
        inv.flag = argv[i++];
    }
    const int left = argc - i;
    if (left != 2 && left != 4) {
        die_usage();
    }
    inv.listdir = argv[i];
    inv.listname = argv[i + 1];
    if (!*inv.listdir || !*inv.listname) {
        die_usage();
    }
    if (left == 4) {
        inv.sender = argv[i + 2];
        inv.recipient = argv[i + 3];
    } else {
        // Exim and OpenSMTPD give the envelope in these two variables. Without them the
        // delivery is set up wrongly; the mail waits in the queue until that is mended.
        inv.recipient = env_get("RECIPIENT");
        if (!env_get("SENDER")) {
            die("SENDER not set");
        }
        if (!inv.recipient) {
            die("RECIPIENT not set");
        }
    }
    return inv;
}

// ---- The program's environment: SENDER, LOCAL and DEFAULT as derived, first, then every
// other variable as it came, without any earlier SENDER, LOCAL or DEFAULT.

constinit stralloc sender_var{};
constinit stralloc local_var{};
constinit stralloc default_var{};

[[noreturn]] void die_nomem() {
    die("out of memory");
}

void make_var(stralloc *sa, const char *name, const char *value, uint32_t n) {
    if (!stralloc_copys(sa, name) || !stralloc_catb(sa, value, n) || !stralloc_append(sa, "")) {
        die_nomem();
    }
}

int replaced(const char *entry) {
    return str_start(entry, "SENDER=") || str_start(entry, "LOCAL=") ||
           str_start(entry, "DEFAULT=");
}

char **make_env(const invocation &inv) {
    const char *rcpt = inv.recipient;
    const uint32_t rlen = str_len(rcpt);
    const uint32_t llen = recipient_local(rcpt, rlen);
    uint32_t action = 0;
    if (!recipient_action(rcpt, llen, inv.listname, &action)) {
        hold_signals();
        own_start("fatal: ");
        own_show(rcpt, rlen);
        own_cats(" is not a return address of the list ");
        own_show(inv.listname, str_len(inv.listname));
        own_cats(" (#5.1.1)");
        end_own(ex_nouser, mail_log_err);
    }
    const char *sender = inv.sender ? inv.sender : env_get("SENDER");
    make_var(&sender_var, "SENDER=", sender, str_len(sender));
    make_var(&local_var, "LOCAL=", rcpt, llen);
    make_var(&default_var, "DEFAULT=", rcpt + action, llen - action);

    uint32_t count = 0;
    for (char **e = environ; *e; ++e) {
        ++count;
    }
    if (count > (UINT32_MAX / sizeof(char *)) - 4) {
        die_nomem();
    }
    char **env = reinterpret_cast<char **>(alloc((count + 4) * sizeof(char *)));
    if (!env) {
        die_nomem();
    }
    uint32_t n = 0;
    env[n++] = sender_var.bytes;
    env[n++] = local_var.bytes;
    env[n++] = default_var.bytes;
    for (char **e = environ; *e; ++e) {
        if (!replaced(*e)) {
            env[n++] = *e;
        }
    }
    env[n] = nullptr;
    return env;
}

// ---- The program beside the front end: ../../bin/tolva-receipt from the directory of
// /proc/self/exe, which names the front end's file with every symbolic link resolved. Only
// when that program does not exist is the one beside the name that ran the front end
// (argv[0], when it holds a "/") tried: a symbolic link into an installed layout.

constexpr uint32_t path_max = 4096;
constinit char program_path[path_max + 32] = {};
constinit char link_path[path_max + 32] = {};

// Writes to `to` the directory of the first n bytes of path (all before its last "/"),
// followed by the program's relative name. to may be path itself.
void beside(char *to, const char *path, uint32_t n) {
    while (n > 0 && path[n - 1] != '/') {
        --n;
    }
    if (n > 0) {
        --n;
    }
    byte_copy(to, n, path);
    byte_copy(to + n, str_len(program_rel) + 1, program_rel);
}

bool missing(const char *path) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd == -1) {
        return errno == ENOENT;
    }
    (void)close(fd);
    return false;
}

void find_program(const char *argv0) {
    const ssize_t r = readlink("/proc/self/exe", program_path, path_max);
    if (r == -1) {
        die_sys("unable to find my own location: ", errno);
    }
    if (r >= static_cast<ssize_t>(path_max)) {
        die_sys("unable to find my own location: ", ENAMETOOLONG);
    }
    beside(program_path, program_path, static_cast<uint32_t>(r));
    if (!missing(program_path) || !argv0) {
        return;
    }
    const uint32_t n = str_len(argv0);
    if (n >= path_max || !argv0[str_chr(argv0, '/')]) {
        return;
    }
    beside(link_path, argv0, n);
    if (!missing(link_path)) {
        byte_copy(program_path, str_len(link_path) + 1, link_path);
    }
}

// ---- Standard input. A regular file is rewindable and is handed on as it is; anything else
// is copied into a file that has no name at any moment (O_TMPFILE, or a memory file), so
// that whatever ends the process, SIGKILL included, nothing is left behind.

constexpr int chunk_size = 65536;
#ifdef MFD_NOEXEC_SEAL
constexpr unsigned memfd_noexec_seal = MFD_NOEXEC_SEAL;
#else
constexpr unsigned memfd_noexec_seal = 0x0008U;
#endif
constinit char chunk[chunk_size] = {};
constinit char spoolbuf[chunk_size] = {};

void spool_input() {
    struct stat st {};
    if (fstat(0, &st) == -1) {
        die_sys("unable to read the message: ", errno);
    }
    if (S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) != -1) {
        return;
    }
    const char *tmp = env_get("TMPDIR");
    if (!tmp || !*tmp) {
        tmp = "/tmp";
    }
    int fd = open(tmp, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1) {
        // Sealed against execution where the kernel knows the flag (it warns otherwise).
        fd = memfd_create("tolva-receipt-spool", MFD_CLOEXEC | memfd_noexec_seal);
        if (fd == -1 && errno == EINVAL) {
            fd = memfd_create("tolva-receipt-spool", MFD_CLOEXEC);
        }
    }
    if (fd == -1) {
        die_sys("unable to create a spool file: ", errno);
    }
    // Reads of the whole chunk go straight into it; the spool stream gathers full chunks.
    substdio ssin{};
    substdio_fdbuf(&ssin, substdio_read, 0, chunk, chunk_size);
    substdio ssspool{};
    substdio_fdbuf(&ssspool, substdio_write, fd, spoolbuf, chunk_size);
    for (;;) {
        const int r = substdio_get(&ssin, chunk, chunk_size);
        if (r == -1) {
            die_sys("unable to read the message: ", errno);
        }
        if (r == 0) {
            break;
        }
        if (substdio_put(&ssspool, chunk, r) == -1) {
            die_sys("unable to spool the message: ", errno);
        }
    }
    if (substdio_flush(&ssspool) == -1) {
        die_sys("unable to spool the message: ", errno);
    }
    if (seek_set(fd, 0) == -1) {
        die_sys("unable to rewind the spool: ", errno);
    }
    if (dup2(fd, 0) == -1) {
        die_sys("unable to spool the message: ", errno);
    }
    (void)close(fd);
}

// ---- Running the program.

// In the child of vfork, which shares the parent's memory until execve: only system calls,
// and the one word exec_errno that the parent reads once the child has gone on.
[[noreturn]] void child_exec(int out, char **argv, char **env) {
    if (dup2(out, 1) == -1 || dup2(out, 2) == -1) {
        exec_errno = errno;
        _exit(127);
    }
    // Handlers first, then the mask: a signal held until now must find no handler of the
    // front end in this child.
    for (int i = 0; i < changed_count; ++i) {
        (void)sigaction(changed_signals[i], &saved_actions[i], nullptr);
    }
    (void)sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    execve(argv[0], argv, env);
    exec_errno = errno;
    _exit(127);
}

pid_t start_program(int out, char **argv, char **env) {
    // vfork: no copy of the page tables, and the parent sleeps until the exec; the child
    // does nothing but system calls (see child_exec).
    const pid_t pid = vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        child_exec(out, argv, env);  // NOLINT(clang-analyzer-unix.Vfork): system calls only
    }
    return pid;
}

// A program that outlives a signal passed on to it by this long is killed: the agent's
// time limit has run out, and the delivery must end.
constexpr long grace_ms = 5000;
constinit long grace_end_ms = 0;
constinit int program_killed = 0;

long now_ms() {
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits, with the signals released only inside the wait, until one of the n descriptors is
// readable. Before a signal has been passed on the wait is unbounded; after it, it is
// bounded by what is left of the grace, and once that is over the program is killed (it is
// not reaped yet, so its process id is still its own). 1: readable; 0: interrupted or a
// part of the grace over; -1: the wait failed.
int wait_readable(pollfd *p, nfds_t n, pid_t pid) {
    timespec ts{};
    const timespec *limit = nullptr;
    if (caught && !program_killed) {
        const long now = now_ms();
        if (!grace_end_ms) {
            grace_end_ms = now + grace_ms;
        }
        if (now >= grace_end_ms) {
            (void)kill(pid, SIGKILL);
            program_killed = 1;
        } else {
            ts.tv_sec = (grace_end_ms - now) / 1000;
            ts.tv_nsec = (grace_end_ms - now) % 1000 * 1000000;
            limit = &ts;
        }
    }
    const int r = ppoll(p, n, limit, &saved_mask);
    if (r == -1) {
        return errno == EINTR ? 0 : -1;
    }
    return r > 0 ? 1 : 0;
}

// Takes what the pipe holds now, without waiting for more.
void take_pending(int fd, uint32_t pid) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) == -1) {
        return;
    }
    while (pending > 0) {
        const int r = substdio_read(fd, chunk, pending < chunk_size ? pending : chunk_size);
        if (r <= 0) {
            return;
        }
        output_take(chunk, static_cast<uint32_t>(r), pid);
        pending -= r;
    }
}

// Reads the program's output until the pipe's end, called with the signals held. The end
// of the program ends it too: a process that it left behind may hold the pipe open for any
// time, but all the program wrote is in the pipe by the time it has ended (pidfd readable),
// so that is taken and the rest is not waited for. Without a pidfd (an old kernel) the
// pipe's end alone ends it, and the signals are released for the whole of it.
void read_output(int fd, int pidfd, pid_t pid) {
    const auto logged = static_cast<uint32_t>(pid);
    if (pidfd == -1) {
        release_signals();
    }
    substdio ss{};
    substdio_fdbuf(&ss, substdio_read, fd, chunk, chunk_size);
    for (;;) {
        if (pidfd != -1) {
            pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
            const int w = wait_readable(p, 2, pid);
            if (w == -1) {
                pidfd = -1;
                release_signals();
            }
            if (w == 0) {
                continue;
            }
            if (w == 1 && p[1].revents) {
                take_pending(fd, logged);
                break;
            }
        }
        const int r = substdio_get(&ss, chunk, chunk_size);
        if (r <= 0) {
            break;  // a read error is the end of the output; the status still decides
        }
        output_take(chunk, static_cast<uint32_t>(r), logged);
    }
    output_end(logged);
}

// Waits for the program to end, called with the signals held (with a pidfd) and leaving
// them released. It is not reaped here: see frontend_main.
void await_end(int pidfd, pid_t pid) {
    while (pidfd != -1) {
        pollfd p{pidfd, POLLIN, 0};
        const int w = wait_readable(&p, 1, pid);
        if (w != 0) {
            break;
        }
    }
    release_signals();
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1) {
        if (errno != EINTR) {
            die_sys("unable to wait for ", errno, program_name);
        }
    }
}

[[noreturn]] void finish(int wstatus) {
    hold_signals();
    if (caught) {
        die_interrupted(caught);
    }
    if (exec_errno) {
        die_sys("unable to run ", exec_errno, program_path);
    }
    if (WIFSIGNALED(wstatus)) {
        own_start("fatal: ");
        own_cats(program_name);
        own_cats(" was killed by signal ");
        own_num(static_cast<uint32_t>(WTERMSIG(wstatus)));
        end_own(ex_tempfail, mail_log_err);
    }
    const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    int status = ex_tempfail;
    if (code == prog_ok) {
        status = ex_ok;
    } else if (code == prog_permanent) {
        status = ex_nouser;
    } else if (code != prog_temporary) {
        own_start("fatal: ");
        own_cats(program_name);
        own_cats(" ended with status ");
        own_num(static_cast<uint32_t>(code));
        end_own(ex_tempfail, mail_log_err);
    }
    uint32_t len = 0;
    const char *last = output_last(&len);
    if (len) {
        end_with_line(status, last, len);
    }
    own_start(code == prog_ok ? "info: " : "fatal: ");
    own_cats(program_name);
    own_cats(" ended with status ");
    own_num(static_cast<uint32_t>(code));
    own_cats(" and printed nothing");
    end_own(status, code == prog_ok ? mail_log_info : mail_log_err);
}

// Descriptors 1 and 2 must be open before anything is opened, or a pipe or the spool would
// take their place; a closed one becomes /dev/null.
void open_std() {
    for (int fd = 1; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int null = open("/dev/null", O_RDWR);
            if (null != -1 && null != fd) {
                (void)dup2(null, fd);
                (void)close(null);
            }
        }
    }
}

}  // namespace

int frontend_main(int argc, char **argv) {
    open_std();
    setup_signals();
    const invocation inv = parse_args(argc, argv);
    char **env = make_env(inv);
    find_program(argc > 0 ? argv[0] : nullptr);
    spool_input();

    hold_signals();
    int out[2];
    if (pipe2(out, O_CLOEXEC) == -1) {
        die_sys("unable to create a pipe: ", errno);
    }
    char *args[4] = {program_path, nullptr, nullptr, nullptr};
    int k = 1;
    if (inv.flag) {
        args[k++] = const_cast<char *>(inv.flag);
    }
    args[k] = const_cast<char *>(inv.listdir);
    const pid_t pid = start_program(out[1], args, env);
    if (pid == -1) {
        die_sys("unable to start ", errno, program_path);
    }
    child = pid;
    (void)close(out[1]);
    const int pidfd = pidfd_open(pid, 0);

    read_output(out[0], pidfd, pid);
    // The program's end is awaited with the signals still passed on, but it is reaped only
    // once they are held: until then its process id cannot go to another process, so a
    // late signal never reaches a stranger.
    await_end(pidfd, pid);
    hold_signals();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) == -1) {
        if (errno != EINTR) {
            die_sys("unable to wait for ", errno, program_name);
        }
    }
    finish(wstatus);
}

#ifndef TOLVA_PIPE_OWN_START
int main(int argc, char **argv) {
    return frontend_main(argc, argv);
}
#endif
