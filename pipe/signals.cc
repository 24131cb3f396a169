#include "signals.h"

#include <unistd.h>

#include "byte.h"
#include "fmt.h"
#include "mail_log.h"
#include "own.h"
#include "str.h"

namespace {

constexpr int caught_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constinit sigset_t caught_set = {};
volatile sig_atomic_t handler_started = 0;
volatile sig_atomic_t status_decided = 0;

// Room for a handler that crashed by running out of its own stack.
constexpr size_t alt_stack_size = 65536;
alignas(16) constinit char alt_stack[alt_stack_size] = {};

const char *signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "SIGABRT";
    }
}

// The own lines are built only with these signals held, so the buffer is free here.
void on_interrupt(int sig) {
    own_start("fatal: interrupted by ");
    own_cats(signal_name(sig));
    end_own(ex_tempfail, mail_log_err);
}

// A crash may come in the middle of anything, an own line included: this line has a buffer
// of its own and goes out through system calls alone. What the C library wrote on
// descriptor 2 before it aborted (own.h) is logged first.
void on_crash(int sig, siginfo_t *info, void *) {
    // Sent by a process (kill, raise) once the status stands: nothing to report.
    if (status_decided && info->si_code <= 0) {
        return;
    }
    char said[256];
    const int capture = stderr_capture();
    const ssize_t k = capture == -1 ? -1 : read(capture, said, sizeof said);
    if (k > 0) {
        auto n = static_cast<uint32_t>(k);
        while (n > 0 && said[n - 1] == '\n') {
            --n;
        }
        mail_log(mail_log_err, said, n);
    }
    char line[128];
    uint32_t n = 0;
    const auto cat = [&](const char *s) {
        const uint32_t len = str_len(s);
        byte_copy(line + n, len, s);
        n += len;
    };
    cat("tolva-receipt-pipe: fatal: ");
    cat(handler_started ? "tolva-receipt crashed with " : "crashed with ");
    cat(signal_name(sig));
    cat(" (signal ");
    n += fmt_ulong(line + n, static_cast<uint32_t>(sig));
    cat(")");
    constexpr uint32_t prefix = 20;  // "tolva-receipt-pipe: ": the log's tag says it
    mail_log(mail_log_err, line + prefix, n - prefix);
    end_with_line(ex_tempfail, line, n);
}

}  // namespace

void signals_setup() {
    sigemptyset(&caught_set);
    for (const int sig : caught_signals) {
        sigaddset(&caught_set, sig);
    }
    for (const int sig : caught_signals) {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sa.sa_mask = caught_set;
        struct sigaction before {};
        (void)sigaction(sig, &sa, &before);
        // A signal the agent ignores stays ignored (nohup, a shell's background job).
        if (before.sa_handler == SIG_IGN) {
            (void)sigaction(sig, &before, nullptr);
        }
    }
    constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};
    for (const int sig : ignored_signals) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        (void)sigaction(sig, &sa, nullptr);
    }
    stack_t st{};
    st.ss_sp = alt_stack;
    st.ss_size = alt_stack_size;
    const int on_alt = sigaltstack(&st, nullptr) == 0;
    sigset_t crash_set;
    sigemptyset(&crash_set);
    for (const int sig : crash_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_crash;
        (void)sigfillset(&sa.sa_mask);
        // A second fault inside the handler ends the process by the signal itself.
        sa.sa_flags = SA_SIGINFO | SA_RESETHAND | (on_alt ? SA_ONSTACK : 0);
        (void)sigaction(sig, &sa, nullptr);
        sigaddset(&crash_set, sig);
    }
    // Blocked by the agent, a fault would end the process without a word.
    (void)sigprocmask(SIG_UNBLOCK, &crash_set, nullptr);
}

void signals_hold() {
    (void)sigprocmask(SIG_BLOCK, &caught_set, nullptr);
}

void signals_hold_saving(sigset_t *before) {
    (void)sigprocmask(SIG_BLOCK, &caught_set, before);
}

void signals_restore(const sigset_t *before) {
    (void)sigprocmask(SIG_SETMASK, before, nullptr);
}

void signals_handler_started() {
    handler_started = 1;
}

void signals_status_decided() {
    signals_hold();
    status_decided = 1;
}
