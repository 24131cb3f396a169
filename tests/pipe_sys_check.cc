// Checks of the front end's own system-call layer, linked with it instead of the C library
// (so no test framework): the byte primitives on every overlap and edge, the heap, errno,
// the signal mask and handlers, ioctl, ppoll, vfork, pidfd_open and waitpid. Exit status 0,
// or 1 after a line naming the first failed check.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend.h"
#include "pidfd.h"
#include "sys_bytes.h"

namespace {

int failed = 0;

void check(bool ok, const char *what) {
    if (!ok && !failed) {
        failed = 1;
        (void)!write(2, "failed: ", 8);
        (void)!write(2, what, strlen(what));
        (void)!write(2, "\n", 1);
    }
}

// The expected result of moving n bytes from offset from to offset to in a buffer holding
// 0, 1, 2, ... built without the primitives under test.
bool moved_right(const unsigned char *buf, size_t size, size_t from, size_t to, size_t n) {
    for (size_t i = 0; i < size; ++i) {
        const size_t want = (i >= to && i < to + n) ? from + (i - to) : i;
        if (buf[i] != static_cast<unsigned char>(want)) {
            return false;
        }
    }
    return true;
}

void check_bytes() {
    const size_t counts[] = {0, 1, 7, 64, 1000};
    const long shifts[] = {-5, -1, 0, 1, 5, 2000};
    for (const size_t n : counts) {
        for (const long shift : shifts) {
            unsigned char buf[4096];
            for (size_t i = 0; i < sizeof buf; ++i) {
                buf[i] = static_cast<unsigned char>(i);
            }
            const size_t from = 100;
            const size_t to = static_cast<size_t>(static_cast<long>(from) + shift);
            memmove(buf + to, buf + from, n);
            check(moved_right(buf, sizeof buf, from, to, n), "memmove");
        }
    }
    char a[300], b[300];
    memset(a, 'x', sizeof a);
    memset(b, 0, sizeof b);
    memcpy(b + 1, a, 298);
    check(b[0] == 0 && b[1] == 'x' && b[298] == 'x' && b[299] == 0, "memcpy/memset");
    memset(a, 0, 3);
    check(a[0] == 0 && a[2] == 0 && a[3] == 'x', "memset count");

    const char text[] =
        "abc\xff"
        "def\0g";
    check(memchr(text, 'a', 9) == text, "memchr first");
    check(memchr(text, 0xff, 9) == text + 3, "memchr 8-bit");
    check(memchr(text, 'g', 9) == text + 8, "memchr last");
    check(memchr(text, 'g', 8) == nullptr, "memchr outside");
    check(memchr(text, 'z', 9) == nullptr, "memchr missing");
    check(memchr(text, 'a', 0) == nullptr, "memchr empty");
    check(memchr(text, 0, 9) == text + 7, "memchr NUL");
    check(strlen("") == 0 && strlen("a") == 1 && strlen(text) == 7, "strlen");
}

void check_heap() {
    char *small = static_cast<char *>(malloc(3));
    char *next = static_cast<char *>(malloc(1));
    char *big = static_cast<char *>(malloc(3u << 20));
    check(small && next && big, "malloc");
    check(reinterpret_cast<uintptr_t>(small) % 16 == 0 &&
              reinterpret_cast<uintptr_t>(next) % 16 == 0 && next >= small + 3,
          "malloc alignment");
    memset(big, 1, 3u << 20);
    check(big[(3u << 20) - 1] == 1, "malloc big");
}

volatile sig_atomic_t caught = 0;

void on_usr1(int sig) {
    caught = sig;
}

void check_process() {
    check(close(-1) == -1 && errno == EBADF, "errno");
    check(getpid() > 0, "getpid");

    struct sigaction sa {};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    check(sigaction(SIGUSR1, &sa, &old) == 0 && old.sa_handler == SIG_DFL, "sigaction");
    sigset_t block, was;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    check(sigprocmask(SIG_BLOCK, &block, &was) == 0, "sigprocmask");
    (void)kill(getpid(), SIGUSR1);
    check(caught == 0, "blocked signal delivered");
    check(sigprocmask(SIG_SETMASK, &was, nullptr) == 0 && caught == SIGUSR1,
          "handler after unblocking");
    check(sigaction(SIGUSR1, &old, &sa) == 0 && sa.sa_handler == on_usr1, "sigaction old");

    int fds[2];
    int pending = 0;
    check(pipe2(fds, 0) == 0 && write(fds[1], "abc", 3) == 3 &&
              ioctl(fds[0], FIONREAD, &pending) == 0 && pending == 3,
          "ioctl FIONREAD");
    // The caller's time limit stays as it was; the kernel's copy counts down.
    pollfd idle{fds[1], POLLIN, 0};
    const timespec limit{0, 1000000};
    sigset_t none;
    sigemptyset(&none);
    check(ppoll(&idle, 1, &limit, &none) == 0 && limit.tv_nsec == 1000000, "ppoll time limit");

    volatile int in_child = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
        in_child = 1;
        char *argv[] = {const_cast<char *>("/nonexistent/x"), nullptr};
        execve(argv[0], argv, argv + 1);
        _exit(errno == ENOENT ? 42 : 43);
    }
    // The pidfd is readable once the child has ended, before it is reaped.
    const int pidfd = pidfd_open(pid, 0);
    pollfd p{pidfd, POLLIN, 0};
    check(pidfd >= 0 && poll(&p, 1, 10000) == 1 && (p.revents & POLLIN), "pidfd_open, poll");
    int status = 0;
    check(pid > 0 && waitpid(pid, &status, 0) == pid, "vfork, waitpid");
    check(WIFEXITED(status) && WEXITSTATUS(status) == 42, "execve failure in the child");
    check(in_child == 1, "vfork shares memory");
}

}  // namespace

int frontend_main(int, char **) {
    check_bytes();
    check_heap();
    check_process();
    return failed;
}
