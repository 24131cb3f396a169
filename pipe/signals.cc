#include "signals.h"

#include "byte.h"
#include "crash.h"
#include "mail_log.h"
#include "status.h"
#include "store.h"
#include "str.h"

namespace {

constexpr int caught_signals[] = {SIGTERM, SIGINT, SIGHUP};

constinit sigset_t caught_set = {};

const char *signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "SIGHUP";
    }
}

// The line has a buffer of its own, so that it is whole even when the signal cut into an own
// line being built (own.h); it never returns.
void on_interrupt(int sig) {
    // A store cut short leaves nothing behind: the agent delivers the message again.
    store_abandon();
    char line[64];
    uint32_t n = 0;
    const auto cat = [&](const char *s) {
        const uint32_t len = str_len(s);
        byte_copy(line + n, len, s);
        n += len;
    };
    cat("tolva-receipt-pipe: fatal: interrupted by ");
    cat(signal_name(sig));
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

void signals_status_decided() {
    signals_hold();
    crash_status_decided();
}
