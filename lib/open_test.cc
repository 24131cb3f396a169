/*
 * Runs the wrappers on real files in a temporary directory and asks the system for the outcome:
 * flags through fcntl, permission bits through stat, contents by reading the file back. Expected
 * failures are checked by their -1 and mostly by errno as well.
 */
#include "open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "errtext.h"
#include "harness.h"

namespace {

TEST(Open, ReadAndTruncFlags) {
    temp_dir dir;
    const std::string name = dir.path() + "/f";
    write_file(name, "old content");

    const int r = open_read(name.c_str());
    ASSERT_NE(r, -1);
    // The access mode is a field to be masked with O_ACCMODE, not a single bit: O_RDONLY is 0 on
    // Linux, so testing for it alone would prove nothing.
    EXPECT_EQ(fcntl(r, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(close(r), 0);
    EXPECT_EQ(open_read((dir.path() + "/missing").c_str()), -1);
    EXPECT_EQ(errno, error_noent);

    const int t = open_trunc(name.c_str());
    ASSERT_NE(t, -1);
    EXPECT_EQ(fcntl(t, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(close(t), 0);
    EXPECT_EQ(read_file(name), "") << "existing file not truncated";

    // A new file gets 0644 less the creation mask.
    const mode_t old_mask = umask(0);
    const int n = open_trunc((dir.path() + "/new").c_str());
    // Restored before the assertions, which return from the test on failure and would leave the
    // whole process with a mask of 0.
    umask(old_mask);
    ASSERT_NE(n, -1);
    ASSERT_EQ(close(n), 0);
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// An exclusive open never touches what a name already holds: a file keeps its bytes, a
// symbolic link is not followed (not even one that points nowhere).
TEST(Open, ExclCreatesOnlyNewFiles) {
    temp_dir dir;
    const std::string name = dir.path() + "/f";
    const mode_t old_mask = umask(0);
    const int n = open_excl(name.c_str());
    umask(old_mask);
    ASSERT_NE(n, -1);
    EXPECT_EQ(fcntl(n, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(write(n, "first", 5), 5);
    ASSERT_EQ(close(n), 0);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Cleared so that an error left by an earlier call cannot pass for this one.
    errno = 0;
    EXPECT_EQ(open_excl(name.c_str()), -1);
    EXPECT_EQ(errno, error_exist);
    EXPECT_EQ(read_file(name), "first") << "existing file changed";

    // target is not created, so the link dangles. An open with O_CREAT but without O_EXCL would
    // follow it and create target, which the access check at the end would reveal.
    const std::string target = dir.path() + "/target";
    const std::string link_name = dir.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
    errno = 0;
    EXPECT_EQ(open_excl(link_name.c_str()), -1);
    EXPECT_EQ(errno, error_exist);
    EXPECT_EQ(access(target.c_str(), F_OK), -1) << "dangling link followed";
}

TEST(Open, SeekSet) {
    temp_dir dir;
    const std::string name = dir.path() + "/f";
    write_file(name, "0123456789");
    const int fd = open_read(name.c_str());
    ASSERT_NE(fd, -1);
    char c[2];
    ASSERT_EQ(read(fd, c, 2), 2);
    // Two bytes are already read, so '7' shows that the offset counts from the start; a relative
    // seek would land on '9'.
    EXPECT_EQ(seek_set(fd, 7), 0);
    ASSERT_EQ(read(fd, c, 1), 1);
    EXPECT_EQ(c[0], '7');
    EXPECT_EQ(seek_set(fd, 0), 0);
    ASSERT_EQ(read(fd, c, 1), 1);
    EXPECT_EQ(c[0], '0');
    ASSERT_EQ(close(fd), 0);

    // A pipe has no file position, so lseek fails with ESPIPE, which exercises the -1 result.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    errno = 0;
    EXPECT_EQ(seek_set(p[0], 0), -1);
    EXPECT_STREQ(error_str(errno), "unseekable descriptor");
    ASSERT_EQ(close(p[0]), 0);
    ASSERT_EQ(close(p[1]), 0);
}

}  // namespace
