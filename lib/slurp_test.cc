#include "slurp.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "errtext.h"
#include "harness.h"
#include "test_support.h"

namespace {

std::string content(const stralloc &sa) {
    return std::string(sa.bytes, sa.len);
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// slurp appends: "x" before, the file's bytes after it, for read sizes below, at and above
// the file's length.
TEST(Slurp, AppendsFileAndMissingFileIsZero) {
    temp_dir dir;
    const std::string data = pattern(1000) + "yz";
    write_file(dir.path() + "/f", data);
    write_file(dir.path() + "/empty", "");
    for (const int chunk : {1, 2, 128, 1002, 4096}) {
        SCOPED_TRACE(chunk);
        stralloc sa{};
        ASSERT_EQ(stralloc_copys(&sa, "x"), 1);
        EXPECT_EQ(slurp((dir.path() + "/f").c_str(), &sa, chunk), 1);
        EXPECT_EQ(content(sa), "x" + data);
    }
    stralloc sa{};
    ASSERT_EQ(stralloc_copys(&sa, "x"), 1);
    const stralloc before = sa;
    EXPECT_EQ(slurp((dir.path() + "/missing").c_str(), &sa, 128), 0);
    EXPECT_TRUE(sa.bytes == before.bytes && sa.len == 1 && sa.allocated == before.allocated);
    // An empty file still makes room for one read first, so only the content is unchanged.
    EXPECT_EQ(slurp((dir.path() + "/empty").c_str(), &sa, 128), 1);
    EXPECT_EQ(content(sa), "x");
    stralloc untouched{};
    EXPECT_EQ(slurp((dir.path() + "/missing").c_str(), &untouched, 128), 0);
    EXPECT_EQ(untouched.bytes, nullptr);
    EXPECT_EQ(slurp((dir.path() + "/empty").c_str(), &untouched, 128), 1) << "empty is not missing";
    EXPECT_EQ(untouched.len, 0u);
}

// Any failure other than a missing file is -1: a file the process may not read (checked as
// an unprivileged user, since the tests may run as root), a directory, a missing directory
// on the path is still "does not exist".
TEST(Slurp, OtherFailuresAreMinusOne) {
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string secret = dir.path() + "/secret";
    write_file(secret, "s");
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    EXPECT_CHILD_OK({
        child_check(getuid() != 0 || setuid(65534) == 0, "cannot drop privileges");
        stralloc sa{};
        errno = 0;
        child_check(slurp(secret.c_str(), &sa, 128) == -1, "unreadable file: want -1");
        child_check(strcmp(error_str(errno), "access denied") == 0,
                    std::string("error text ") + error_str(errno));
    });

    stralloc sa{};
    errno = 0;
    EXPECT_EQ(slurp(dir.path().c_str(), &sa, 128), -1);
    EXPECT_STREQ(error_str(errno), "is a directory");
    EXPECT_EQ(slurp((dir.path() + "/none/f").c_str(), &sa, 128), 0);
    errno = 0;
    EXPECT_EQ(slurp((secret + "/f").c_str(), &sa, 128), -1);
    EXPECT_STREQ(error_str(errno), "not a directory");
}

TEST(Slurpclose, ClosesOnEveryPath) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    ASSERT_EQ(close(p[1]), 0);
    stralloc sa{};
    EXPECT_EQ(slurpclose(p[0], &sa, 2), 0);
    EXPECT_EQ(content(sa), "abc");
    EXPECT_FALSE(is_open(p[0]));

    temp_dir dir;
    const int fd = open(dir.path().c_str(), O_RDONLY);
    ASSERT_NE(fd, -1);
    errno = 0;
    EXPECT_EQ(slurpclose(fd, &sa, 16), -1);
    EXPECT_EQ(errno, EISDIR) << "close must not replace the read's errno";
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(content(sa), "abc");
}

int signal_pipe_writer = -1;

void feed_and_close(int) {
    (void)!write(signal_pipe_writer, "abc", 3);
    (void)close(signal_pipe_writer);
}

// A read interrupted by a signal is repeated. The reader blocks on an empty pipe until a
// timer signal, installed without SA_RESTART, arrives; its handler then supplies the data
// and closes the pipe. (Should the signal come before the read starts, the read simply finds
// the data: the test can then pass without an interruption, but never fails wrongly.)
TEST(Slurpclose, InterruptedReadIsRepeated) {
    EXPECT_CHILD_OK({
        int p[2];
        child_check(pipe(p) == 0, "pipe failed");
        signal_pipe_writer = p[1];
        struct sigaction sa_alarm = {};
        sa_alarm.sa_handler = feed_and_close;
        sigemptyset(&sa_alarm.sa_mask);
        child_check(sigaction(SIGALRM, &sa_alarm, nullptr) == 0, "sigaction failed");
        const itimerval t = {{0, 0}, {0, 50000}};
        child_check(setitimer(ITIMER_REAL, &t, nullptr) == 0, "setitimer failed");
        stralloc sa{};
        errno = 0;
        const int r = slurpclose(p[0], &sa, 16);
        child_check(r == 0, std::string("slurpclose: ") + error_str(errno));
        child_check(content(sa) == "abc", "got " + content(sa) + ", want abc");
    });
}

TEST(Slurpclose, MemoryFailureClosesAndReportsNomem) {
    if (under_asan) {
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning null";
    }
    EXPECT_CHILD_OK({
        const int fd = open("/dev/null", O_RDONLY);
        child_check(fd != -1, "cannot open /dev/null");
        limit_heap();
        stralloc sa{};
        errno = 0;
        child_check(slurpclose(fd, &sa, static_cast<int>(refused_heap_request)) == -1,
                    "slurpclose succeeded");
        child_check(errno == error_nomem, "errno is not error_nomem");
        child_check(!is_open(fd), "descriptor left open");
    });
}

}  // namespace
