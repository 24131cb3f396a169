#include "mail_log.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "byte.h"
#include "fmt.h"
#include "str.h"

namespace {

constexpr int facility_mail = 2 << 3;
constexpr const char *log_socket = "/dev/log";

constinit int log_fd = -1;
constinit int log_broken = 0;
constinit long log_wait_left_ms = mail_log_wait_ms;

int log_open() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1) {
        return -1;
    }
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    byte_copy(sun.sun_path, str_len(log_socket) + 1, log_socket);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sun), sizeof sun) == -1) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

long now_ms() {
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A full receiver is waited for, but only for what is left of the run's budget: the
// delivery must not hang on a stalled log.
int wait_writable() {
    if (log_wait_left_ms <= 0) {
        return 0;
    }
    pollfd p{log_fd, POLLOUT, 0};
    const long start = now_ms();
    const int r = poll(&p, 1, static_cast<int>(log_wait_left_ms));
    log_wait_left_ms -= now_ms() - start;
    return r > 0 || (r == -1 && errno == EINTR);
}

}  // namespace

void mail_log(int priority, uint32_t pid, const char *text, uint32_t len) {
    if (log_broken) {
        return;
    }
    if (log_fd == -1) {
        log_fd = log_open();
        if (log_fd == -1) {
            log_broken = 1;
            return;
        }
    }
    // "<PRI>tolva-receipt[PID]: " then the text; the receiver adds the time stamp.
    char head[48];
    uint32_t n = 0;
    head[n++] = '<';
    n += fmt_ulong(head + n, static_cast<uint32_t>(facility_mail | priority));
    const char *tag = ">tolva-receipt[";
    byte_copy(head + n, str_len(tag), tag);
    n += str_len(tag);
    n += fmt_ulong(head + n, pid);
    head[n++] = ']';
    head[n++] = ':';
    head[n++] = ' ';
    iovec parts[2] = {{head, n}, {const_cast<char *>(text), len}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    for (;;) {
        if (sendmsg(log_fd, &m, MSG_NOSIGNAL) != -1) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable()) {
            continue;
        }
        return;
    }
}
