/*
 * Turns system error numbers into fixed texts and gives some of those numbers variables of their
 * own. One list macro is expanded twice with different row macros, first into the variables and
 * then into the upper part of the table that error_str walks from the top. A named error added to
 * the list therefore gets its value and its text together, while the other errors are written
 * straight into the table. Lookups change no state and the texts are string literals, so a
 * returned pointer stays valid for the whole run.
 */
#include "errtext.h"

#include <errno.h>

// The named error values and their texts, in one list: each becomes a variable error_NAME
// and, in this order, a row of the table below.
// clang-format off
#define TOLVA_NAMED_ERRORS(row)                                   \
    row(intr, EINTR, "interrupted system call")                   \
    row(nomem, ENOMEM, "out of memory")                           \
    row(noent, ENOENT, "file does not exist")                     \
    row(txtbsy, ETXTBSY, "text busy")                             \
    row(io, EIO, "input/output error")                            \
    row(exist, EEXIST, "file already exists")                     \
    row(timeout, ETIMEDOUT, "timed out")                          \
    row(inprogress, EINPROGRESS, "operation in progress")         \
    row(again, EAGAIN, "temporary failure")                       \
    row(wouldblock, EWOULDBLOCK, "input/output would block")      \
    row(pipe, EPIPE, "broken pipe")                               \
    row(perm, EPERM, "permission denied")                         \
    row(acces, EACCES, "access denied")
// clang-format on

#define TOLVA_ERROR_VARIABLE(name, number, text) constinit int error_##name = number;
// The first row becomes "constinit int error_intr = EINTR;". The semicolon comes from the row
// macro, so the list has none. constinit makes the compiler reject a value that would need code at
// startup, so static constructors elsewhere already see the right numbers. The variables can be
// assigned to, but that would not affect error_str, whose table holds the numbers themselves.
TOLVA_NAMED_ERRORS(TOLVA_ERROR_VARIABLE)
#undef TOLVA_ERROR_VARIABLE

namespace {

// Pairs a number with its text. text points to a literal, so a row owns nothing and the table can
// be constexpr.
struct error_row {
    int number;
    const char *text;
};

// Searched in order, first match wins: where two names share a number (EAGAIN and
// EWOULDBLOCK on most systems) the earlier row's text is the one shown.
constexpr error_row error_rows[] = {
    {0, "no error"},
// clang-format off
#define TOLVA_ERROR_ROW(name, number, text) {number, text},
    TOLVA_NAMED_ERRORS(TOLVA_ERROR_ROW)
#undef TOLVA_ERROR_ROW
    // clang-format on
    {ESRCH, "no such process"},
    {ENXIO, "device not configured"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "exec format error"},
    {EBADF, "file descriptor not open"},
    {ECHILD, "no child processes"},
    {EDEADLK, "operation would cause deadlock"},
    {EFAULT, "bad address"},
    {ENOTBLK, "not a block device"},
    {EBUSY, "device busy"},
    {EXDEV, "cross-device link"},
    {ENODEV, "device does not support operation"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "system cannot open more files"},
    {EMFILE, "process cannot open more files"},
    {ENOTTY, "not a tty"},
    {EFBIG, "file too big"},
    {ENOSPC, "out of disk space"},
    {ESPIPE, "unseekable descriptor"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EDOM, "input out of range"},
    {ERANGE, "output out of range"},
    {EALREADY, "operation already in progress"},
    {ENOTSOCK, "not a socket"},
    {EDESTADDRREQ, "destination address required"},
    {EMSGSIZE, "message too long"},
    {EPROTOTYPE, "incorrect protocol type"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ESOCKTNOSUPPORT, "socket type not supported"},
    {EOPNOTSUPP, "operation not supported"},
    {EPFNOSUPPORT, "protocol family not supported"},
    {EAFNOSUPPORT, "address family not supported"},
    {EADDRINUSE, "address already used"},
    {EADDRNOTAVAIL, "address not available"},
    {ENETDOWN, "network down"},
    {ENETUNREACH, "network unreachable"},
    {ENETRESET, "network reset"},
    {ECONNABORTED, "connection aborted"},
    {ECONNRESET, "connection reset"},
    {ENOBUFS, "out of buffer space"},
    {EISCONN, "already connected"},
    {ENOTCONN, "not connected"},
    {ESHUTDOWN, "socket shut down"},
    {ETOOMANYREFS, "too many references"},
    {ECONNREFUSED, "connection refused"},
    {ELOOP, "symbolic link loop"},
    {ENAMETOOLONG, "file name too long"},
    {EHOSTDOWN, "host down"},
    {EHOSTUNREACH, "host unreachable"},
    {ENOTEMPTY, "directory not empty"},
    {EUSERS, "too many users"},
    {EDQUOT, "disk quota exceeded"},
    {ESTALE, "stale NFS file handle"},
    {EREMOTE, "too many levels of remote in path"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "system call not available"},
    {ENOSTR, "not a stream device"},
    {ETIME, "timer expired"},
    {ENOSR, "out of stream resources"},
    {ENOMSG, "no message of desired type"},
    {EBADMSG, "bad message type"},
    {EIDRM, "identifier removed"},
    {ENONET, "machine not on network"},
    {ENOLINK, "link severed"},
    {EADV, "advertise error"},
    {ESRMNT, "srmount error"},
    {ECOMM, "communication error"},
    {EPROTO, "protocol error"},
    {EMULTIHOP, "multihop attempted"},
    {EREMCHG, "remote address changed"},
};
#undef TOLVA_NAMED_ERRORS

}  // namespace

// Scans row by row, so the order of the table is part of the result. On Linux EAGAIN and
// EWOULDBLOCK are both 11: error_str(11) stops at the again row with "temporary failure" and does
// not get as far as the wouldblock row. Sorting the table could change which text wins, and a
// switch over the same numbers would not compile because of the duplicate labels.
const char *error_str(int e) {
    for (const error_row &row : error_rows) {
        if (row.number == e) {
            return row.text;
        }
    }
    // Negative numbers end up here too, since the errno constants are positive and the first row
    // is 0.
    return "unknown error";
}
