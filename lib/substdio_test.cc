#include "substdio.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errtext.h"
#include "test_support.h"

namespace {

using ints = std::vector<int>;

// ---- Input ----

TEST(SubstdioInput, FeedReadsWholeCapacityToEndOfBuffer) {
    fake_io io;
    io.input = "xyz";
    fake_scope scope(io);
    char buf[8];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    ASSERT_EQ(substdio_feed(&s), 3);
    EXPECT_EQ(io.asks, ints({8}));
    EXPECT_EQ(io.dests[0], buf);
    EXPECT_EQ(s.pending, 3);
    EXPECT_EQ(s.size, 5);
    EXPECT_EQ(std::string(buf + 5, 3), "xyz");
    EXPECT_EQ(substdio_feed(&s), 3) << "feed with bytes pending must not read";
    EXPECT_EQ(io.asks.size(), 1u);
}

TEST(SubstdioInput, GetTakesPendingThenReadsLargeRequestsDirectly) {
    fake_io io;
    io.input = "abcdefghij";
    fake_scope scope(io);
    char buf[8];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    char to[16];
    ASSERT_EQ(substdio_get(&s, to, 3), 3);
    EXPECT_EQ(std::string(to, 3), "abc");
    EXPECT_EQ(io.asks, ints({8}));

    // Fewer pending than asked for: what is there, without reading.
    ASSERT_EQ(substdio_get(&s, to, 10), 5);
    EXPECT_EQ(std::string(to, 5), "defgh");
    EXPECT_EQ(io.asks.size(), 1u);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.size, 8);

    // Empty stream, request of at least the capacity: one read of the whole request
    // straight into the caller's memory; the buffer is not touched.
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(substdio_get(&s, to, 10), 2);
    EXPECT_EQ(std::string(to, 2), "ij");
    EXPECT_EQ(io.asks, ints({8, 10}));
    EXPECT_EQ(io.dests[1], to);
    EXPECT_EQ(std::string(buf, 8), "########");
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.size, 8);

    EXPECT_EQ(substdio_get(&s, to, 3), 0) << "end of input";
    EXPECT_EQ(substdio_get(&s, to, 8), 0) << "end of input, direct read";
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.size, 8);
}

// Exactly the capacity already goes direct; one less goes through the buffer.
TEST(SubstdioInput, DirectReadThreshold) {
    const std::string data = pattern(3000);
    for (const int count : {1023, 1024, 2000}) {
        SCOPED_TRACE(count);
        fake_io io;
        io.input = data;
        fake_scope scope(io);
        char buf[1024];
        substdio s;
        substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
        std::string to(2000, '\0');
        ASSERT_EQ(substdio_get(&s, to.data(), count), count);
        EXPECT_EQ(to.substr(0, static_cast<size_t>(count)),
                  data.substr(0, static_cast<size_t>(count)));
        ASSERT_EQ(io.asks.size(), 1u);
        const bool direct = count >= 1024;
        EXPECT_EQ(io.asks[0], direct ? count : 1024);
        EXPECT_EQ(io.dests[0], direct ? to.data() : buf);
        EXPECT_EQ(s.pending, direct ? 0 : 1024 - count);
    }
}

TEST(SubstdioInput, InterruptedReadIsRepeated) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "buffered");
        fake_io io;
        io.input = "hello";
        io.fail_at = 0;
        io.fail_errno = EINTR;
        fake_scope scope(io);
        char buf[4];
        substdio s;
        substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
        char to[8];
        const int count = direct ? 8 : 2;
        ASSERT_EQ(substdio_get(&s, to, count), direct ? 5 : 2);
        EXPECT_EQ(std::string(to, 2), "he");
        EXPECT_EQ(io.asks, direct ? ints({8, 8}) : ints({4, 4}));
    }
}

// A failed read leaves the stream as it was, and the stream has no error memory: the next
// call reads again.
TEST(SubstdioInput, ReadErrorChangesNothing) {
    fake_io io;
    io.input = "abc";
    io.fail_at = 0;
    fake_scope scope(io);
    char buf[8];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    char to[4];
    errno = 0;
    EXPECT_EQ(substdio_get(&s, to, 2), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.size, 8);
    ASSERT_EQ(substdio_get(&s, to, 2), 2);
    EXPECT_EQ(std::string(to, 2), "ab");
}

// ---- Output ----

struct put_case {
    const char *name;
    ints puts;    // sizes put in turn into an empty 256-byte stream
    ints writes;  // sizes of the writes they make
    int pending;  // bytes left in the buffer
};

// The pieces are consecutive slices of one pattern, so a final flush must give back the
// whole pattern in order: misplaced, repeated or lost bytes show as well as the sizes.
TEST(SubstdioOutput, PutWritePattern) {
    const put_case cases[] = {
        {"exact free space", {256}, {}, 256},
        {"one past full", {256, 1}, {256}, 1},
        {"pending 100, put 200", {100, 200}, {100}, 200},
        {"pending 100, put 300", {100, 300}, {100, 300}, 0},
        {"pending 10, put 8192 + 300", {10, 8492}, {10, 8192, 300}, 0},
        {"just over the buffer", {257}, {257}, 0},
        {"two pieces and remainder", {2 * 8192 + 500}, {8192, 8192, 500}, 0},
        {"piece and tail", {8192 + 108}, {8192}, 108},
        {"piece and full tail", {8192 + 256}, {8192}, 256},
        {"piece and tail past buffer", {8192 + 257}, {8192, 257}, 0},
    };
    for (const put_case &c : cases) {
        SCOPED_TRACE(c.name);
        int total = 0;
        for (const int n : c.puts) {
            total += n;
        }
        const std::string data = pattern(static_cast<size_t>(total));
        fake_io io;
        fake_scope scope(io);
        char buf[256];
        substdio s;
        substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
        int at = 0;
        for (const int n : c.puts) {
            ASSERT_EQ(substdio_put(&s, data.data() + at, n), 0);
            at += n;
        }
        EXPECT_EQ(io.asks, c.writes);
        EXPECT_EQ(s.pending, c.pending);
        ASSERT_EQ(substdio_flush(&s), 0);
        EXPECT_EQ(io.output, data);
    }
}

TEST(SubstdioOutput, FlushOfEmptyStreamWritesNothing) {
    fake_io io;
    fake_scope scope(io);
    char buf[16];
    substdio s;
    substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
    EXPECT_EQ(substdio_flush(&s), 0);
    ASSERT_EQ(substdio_puts(&s, "hello"), 0);
    ASSERT_EQ(substdio_flush(&s), 0);
    EXPECT_EQ(substdio_flush(&s), 0);
    EXPECT_EQ(io.asks, ints({5}));
    EXPECT_EQ(io.output, "hello");
}

// Short writes are continued with the remainder, an interrupted write is repeated: the
// result is as if nothing had happened.
TEST(SubstdioOutput, ShortAndInterruptedWritesComplete) {
    fake_io one;
    one.steps = {1};
    fake_io intr;
    intr.fail_at = 1;
    intr.fail_errno = EINTR;
    const std::string data = pattern(300);
    for (fake_io *io : {&one, &intr}) {
        fake_scope scope(*io);
        char buf[256];
        substdio s;
        substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
        ASSERT_EQ(substdio_put(&s, data.data(), 100), 0);
        ASSERT_EQ(substdio_put(&s, data.data() + 100, 200), 0);
        ASSERT_EQ(substdio_flush(&s), 0);
        EXPECT_EQ(io->output, data);
    }
    ints countdown;
    for (int n = 100; n > 0; --n) {
        countdown.push_back(n);
    }
    for (int n = 200; n > 0; --n) {
        countdown.push_back(n);
    }
    EXPECT_EQ(one.asks, countdown);
    EXPECT_EQ(intr.asks, ints({100, 200, 200}));
}

// A descriptor that accepts nothing ends the transfer at once as an I/O error.
TEST(SubstdioOutput, ZeroByteWriteIsIoError) {
    fake_io io;
    io.zero = true;
    fake_scope scope(io);
    char buf[256];
    substdio s;
    substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
    ASSERT_EQ(substdio_put(&s, "abc", 3), 0);
    errno = 0;
    EXPECT_EQ(substdio_flush(&s), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(io.asks, ints({3}));
    const std::string big = pattern(1000);
    errno = 0;
    EXPECT_EQ(substdio_put(&s, big.data(), 1000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(io.asks, ints({3, 1000}));
}

// The bytes of a failed flush are dropped; a failed direct write of a put leaves the rest
// of that put neither written nor buffered.
TEST(SubstdioOutput, FailedWritesDropTheirBytes) {
    const std::string data = pattern(2 * 8192 + 500);
    {
        fake_io io;
        io.fail_at = 0;
        fake_scope scope(io);
        char buf[256];
        substdio s;
        substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
        ASSERT_EQ(substdio_put(&s, data.data(), 100), 0);
        errno = 0;
        EXPECT_EQ(substdio_flush(&s), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(substdio_flush(&s), 0);
        EXPECT_EQ(io.asks, ints({100})) << "second flush wrote dropped bytes";
    }
    {
        SCOPED_TRACE("flush inside put fails");
        fake_io io;
        io.fail_at = 0;
        fake_scope scope(io);
        char buf[256];
        substdio s;
        substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
        ASSERT_EQ(substdio_put(&s, data.data(), 100), 0);
        EXPECT_EQ(substdio_put(&s, data.data(), 300), -1);
        EXPECT_EQ(s.pending, 0);
        EXPECT_EQ(io.asks, ints({100}));
    }
    {
        SCOPED_TRACE("direct write fails");
        fake_io io;
        io.fail_at = 1;
        fake_scope scope(io);
        char buf[256];
        substdio s;
        substdio_fdbuf(&s, fake_write, 1, buf, sizeof buf);
        EXPECT_EQ(substdio_put(&s, data.data(), static_cast<int>(data.size())), -1);
        EXPECT_EQ(io.asks, ints({8192, 8192}));
        EXPECT_EQ(s.pending, 0);
        EXPECT_EQ(substdio_flush(&s), 0);
        EXPECT_EQ(io.output, data.substr(0, 8192));
    }
}

}  // namespace
