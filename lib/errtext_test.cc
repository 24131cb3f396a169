#include "errtext.h"

#include <errno.h>
#include <limits.h>

#include <gtest/gtest.h>

namespace {

TEST(Errtext, NamedValuesArePlatformNumbers) {
    const struct {
        const int *named;
        int want;
    } rows[] = {
        {&error_intr, EINTR},
        {&error_nomem, ENOMEM},
        {&error_noent, ENOENT},
        {&error_txtbsy, ETXTBSY},
        {&error_io, EIO},
        {&error_exist, EEXIST},
        {&error_timeout, ETIMEDOUT},
        {&error_inprogress, EINPROGRESS},
        {&error_again, EAGAIN},
        {&error_wouldblock, EWOULDBLOCK},
        {&error_pipe, EPIPE},
        {&error_perm, EPERM},
        {&error_acces, EACCES},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(*r.named, r.want);
    }
}

// The first matching row wins, so where EAGAIN and EWOULDBLOCK are one number it reads
// "temporary failure". Numbers in no row, negative ones included, are "unknown error".
TEST(Errtext, Texts) {
    const struct {
        int e;
        const char *want;
    } rows[] = {
        {0, "no error"},
        {EINTR, "interrupted system call"},
        {ENOMEM, "out of memory"},
        {ENOENT, "file does not exist"},
        {EAGAIN, "temporary failure"},
        {EWOULDBLOCK, EWOULDBLOCK == EAGAIN ? "temporary failure" : "input/output would block"},
        {EACCES, "access denied"},
        {EPERM, "permission denied"},
        {ESRCH, "no such process"},
        {EISDIR, "is a directory"},
        {ESPIPE, "unseekable descriptor"},
        {EDEADLK, "operation would cause deadlock"},
        {ESTALE, "stale NFS file handle"},
        {EREMCHG, "remote address changed"},
        {ENOTSUP, ENOTSUP == EOPNOTSUPP ? "operation not supported" : "unknown error"},
        {-1, "unknown error"},
        {-EINTR, "unknown error"},
        {INT_MIN, "unknown error"},
        {INT_MAX, "unknown error"},
        {ENOTRECOVERABLE, "unknown error"},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(error_str(r.e), r.want) << "error_str(" << r.e << ")";
    }
}

}  // namespace
