#include "mail_log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "byte.h"
#include "fmt.h"
#include "shown.h"
#include "str.h"

namespace {

constexpr int facility_mail = 2 << 3;
constexpr const char *log_socket = "/dev/log";
constexpr const char *cut_mark = "...";
constexpr uint32_t cut_mark_len = 3;

constinit int log_fd = -1;
constinit int log_stream = 0;
constinit int log_broken = 0;
constinit int log_reconnected = 0;
constinit long log_wait_left_ms = mail_log_wait_ms;

int log_connect(int type) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1) {
        return -1;
    }
    // Above the standard descriptors: the handler closes 0 once it has read the message,
    // and the socket must never stand where the message did.
    if (fd < 3) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        (void)close(fd);
        if (high == -1) {
            return -1;
        }
        fd = high;
    }
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    byte_copy(sun.sun_path, str_len(log_socket) + 1, log_socket);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sun), sizeof sun) == -1) {
        const int e = errno;
        (void)close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A datagram socket as the receivers normally offer; a stream socket where that is what
// the receiver listens on (connecting a datagram socket to it fails with EPROTOTYPE).
void log_open() {
    log_fd = log_connect(SOCK_DGRAM);
    if (log_fd == -1 && errno == EPROTOTYPE) {
        log_fd = log_connect(SOCK_STREAM);
        log_stream = 1;
    }
    if (log_fd == -1) {
        log_broken = 1;
    }
}

void log_close() {
    (void)close(log_fd);
    log_fd = -1;
    log_broken = 1;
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

// "<PRI>tolva-receipt[PID]: " and the shown text, cut; a NUL ends it on a stream.
uint32_t make_record(char *rec, int priority, const char *text, uint32_t len) {
    uint32_t n = 0;
    rec[n++] = '<';
    n += fmt_ulong(rec + n, static_cast<uint32_t>(facility_mail | priority));
    const char *tag = ">tolva-receipt[";
    byte_copy(rec + n, str_len(tag), tag);
    n += str_len(tag);
    n += fmt_ulong(rec + n, static_cast<uint32_t>(getpid()));
    rec[n++] = ']';
    rec[n++] = ':';
    rec[n++] = ' ';
    const uint32_t keep = len <= mail_log_text_max ? len : mail_log_text_max - cut_mark_len;
    for (uint32_t i = 0; i < keep; ++i) {
        rec[n++] = shown_byte(text[i]);
    }
    if (keep < len) {
        byte_copy(rec + n, cut_mark_len, cut_mark);
        n += cut_mark_len;
    }
    if (log_stream) {
        rec[n++] = '\0';
    }
    return n;
}

}  // namespace

void mail_log(int priority, const char *text, uint32_t len) {
    if (log_broken) {
        return;
    }
    if (log_fd == -1) {
        log_open();
        if (log_broken) {
            return;
        }
    }
    char rec[64 + mail_log_text_max];
    const uint32_t n = make_record(rec, priority, text, len);
    uint32_t sent = 0;
    while (sent < n) {
        const ssize_t r = send(log_fd, rec + sent, n - sent, MSG_NOSIGNAL);
        if (r >= 0) {
            // A datagram goes whole or not at all; a stream may take a part.
            sent = log_stream ? sent + static_cast<uint32_t>(r) : n;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable()) {
            continue;
        }
        // A receiver that was restarted: connected again once, as the C library's client
        // does. A record cut short on a stream would run into the next one: the stream
        // ends here. A refused datagram costs only its own line.
        if (!log_stream && (errno == ECONNREFUSED || errno == ENOTCONN) && !log_reconnected) {
            log_reconnected = 1;
            (void)close(log_fd);
            log_fd = -1;
            log_open();
            if (log_broken) {
                return;
            }
            continue;
        }
        if (log_stream) {
            log_close();
        }
        return;
    }
}
