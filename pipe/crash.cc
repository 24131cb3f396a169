#include "crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "byte.h"
#include "fmt.h"
#include "mail_log.h"
#include "status.h"
#include "str.h"
#include "substdio.h"

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constinit int agent_fd = 2;
constinit int capture_fd = -1;
volatile sig_atomic_t handler_started = 0;
volatile sig_atomic_t status_decided = 0;

// Room for a handler that crashed by running out of its own stack.
constexpr size_t alt_stack_size = 65536;
alignas(16) constinit char alt_stack[alt_stack_size] = {};

const char *signal_name(int sig) {
    switch (sig) {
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

// Sent by another process (kill, sigqueue), not raised by a fault or by this process's own
// abort.
int sent_from_outside(const siginfo_t *info) {
    return info->si_code <= 0 && info->si_pid != getpid();
}

// A crash may come in the middle of anything, an own line included: this line has a buffer
// of its own and goes out through system calls alone. What the C library wrote on
// descriptor 2 before it aborted is logged first.
void on_crash(int sig, siginfo_t *info, void *) {
    // The handler stays in place (no SA_RESETHAND), so that the next such signal is ignored
    // as well.
    if (status_decided && sent_from_outside(info)) {
        return;
    }
    char said[256];
    const ssize_t k = capture_fd == -1 ? -1 : read(capture_fd, said, sizeof said);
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

void stderr_take_over() {
#ifndef TOLVA_SANITIZED_BUILD
    const int agent = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int p[2];
    if (agent == -1) {
        return;
    }
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == -1 || dup2(p[1], 2) == -1) {
        (void)close(agent);
        return;
    }
    (void)close(p[1]);
    agent_fd = agent;
    capture_fd = p[0];
#endif
}

void crash_setup() {
    stack_t st{};
    st.ss_sp = alt_stack;
    st.ss_size = alt_stack_size;
    const int on_alt = sigaltstack(&st, nullptr) == 0;
    sigset_t crash_set;
    sigemptyset(&crash_set);
    for (const int sig : crash_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_crash;
        // Everything held: a fault inside on_crash meets its own signal blocked, and the
        // kernel then ends the process by it.
        (void)sigfillset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | (on_alt ? SA_ONSTACK : 0);
        (void)sigaction(sig, &sa, nullptr);
        sigaddset(&crash_set, sig);
    }
    // Blocked by the agent, a fault would end the process without a word.
    (void)sigprocmask(SIG_UNBLOCK, &crash_set, nullptr);
}

void end_with_line(int status, const char *text, uint32_t len) {
    // Errors on standard error cannot be reported anywhere: the status still goes out.
    char buf[256];
    substdio ss{};
    substdio_fdbuf(&ss, substdio_write, agent_fd, buf, sizeof buf);
    if (substdio_put(&ss, text, static_cast<int>(len)) == 0 && substdio_put(&ss, "\n", 1) == 0) {
        (void)substdio_flush(&ss);
    }
    _exit(status);
}

void crash_handler_started() {
    handler_started = 1;
}

void crash_status_decided() {
    status_decided = 1;
}
