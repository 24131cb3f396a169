#include "errtext.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// The named values are what the system itself reports, so that errno compares equal to them
// after a real failing call.
TEST(Errtext, NamedValuesMatchTheSystemsReports) {
    errno = 0;
    EXPECT_EQ(open("/nonexistent-dir/x", O_RDONLY), -1);
    EXPECT_EQ(errno, error_noent);
    EXPECT_EQ(open("/", O_RDONLY | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, error_exist);
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    char c = 0;
    EXPECT_EQ(read(p[0], &c, 1), -1);
    EXPECT_EQ(errno, error_again);
    EXPECT_EQ(errno, error_wouldblock);
    (void)close(p[0]);
    struct sigaction ign {};
    struct sigaction old {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ign, &old), 0);
    EXPECT_EQ(write(p[1], "x", 1), -1);
    EXPECT_EQ(errno, error_pipe);
    ASSERT_EQ(sigaction(SIGPIPE, &old, nullptr), 0);
    (void)close(p[1]);
}

// The first matching row wins: where two names share a number the earlier text is shown,
// and anything in no row, negative numbers included, is "unknown error". Every number in
// between has a text.
TEST(Errtext, FirstMatchAndUnknown) {
    if (EWOULDBLOCK == EAGAIN) {
        EXPECT_STREQ(error_str(EWOULDBLOCK), "temporary failure");
    }
    if (ENOTSUP == EOPNOTSUPP) {
        EXPECT_STREQ(error_str(ENOTSUP), "operation not supported");
    }
    for (const int e : {-1, -EINTR, INT_MIN, INT_MAX, ENOTRECOVERABLE}) {
        EXPECT_STREQ(error_str(e), "unknown error") << "error_str(" << e << ")";
    }
    for (int e = 0; e < 200; ++e) {
        ASSERT_NE(error_str(e), nullptr) << e;
        EXPECT_NE(std::string(error_str(e)), "") << e;
    }
}

// A sample of rows, named values and others, written out by hand.
TEST(Errtext, SampleTexts) {
    const struct {
        int e;
        const char *want;
    } rows[] = {
        {0, "no error"},
        {error_intr, "interrupted system call"},
        {error_nomem, "out of memory"},
        {error_noent, "file does not exist"},
        {error_acces, "access denied"},
        {error_perm, "permission denied"},
        {EISDIR, "is a directory"},
        {ENOSPC, "out of disk space"},
        {ESTALE, "stale NFS file handle"},
        {EREMCHG, "remote address changed"},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(error_str(r.e), r.want) << "error_str(" << r.e << ")";
    }
}

}  // namespace
