#include "getln.h"

#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using lines = std::vector<std::string>;

// Reads the whole input with getln through a stream of `cap` bytes. Each line that ended
// with the separator is returned as it came; the final call's unterminated rest (possibly
// empty) is returned last with a leading '<' so that it cannot pass for a full line.
lines read_all(fake_io &io, int cap, char sep = '\n') {
    fake_scope scope(io);
    std::vector<char> buf(static_cast<size_t>(cap));
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf.data(), cap);
    stralloc sa{};
    lines out;
    for (;;) {
        int match = -1;
        if (getln(&s, &sa, &match, sep) != 0) {
            ADD_FAILURE() << "getln failed, errno " << errno;
            return out;
        }
        const std::string line(sa.bytes, sa.len);
        if (match == 0) {
            out.push_back("<" + line);
            return out;
        }
        EXPECT_EQ(match, 1);
        out.push_back(line);
        if (out.size() > io.input.size() + 1) {
            ADD_FAILURE() << "getln does not reach the end of input";
            return out;
        }
    }
}

// Written without getln: split after each separator, the rest last.
lines reference(const std::string &data, char sep = '\n') {
    lines out;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == sep) {
            out.push_back(data.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    out.push_back("<" + data.substr(start));
    return out;
}

TEST(Getln, ShortLinesAndEnd) {
    fake_io io;
    io.input = "abc\ndef";
    EXPECT_EQ(read_all(io, 1024), lines({"abc\n", "<def"}));
    // After the unterminated rest, another call gives an empty string with match 0.
    fake_scope scope(io);
    char buf[16];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    stralloc sa{};
    int match = -1;
    ASSERT_EQ(stralloc_copys(&sa, "stale"), 1);
    ASSERT_EQ(getln(&s, &sa, &match, '\n'), 0);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(sa.len, 0u);

    fake_io empty;
    EXPECT_EQ(read_all(empty, 1024), lines({"<"}));
}

// Lines longer than the buffer are gathered over several refills; a separator at the very
// end of a refill ends the line without reading ahead.
TEST(Getln, LongLinesAndRefillBoundaries) {
    const std::string longline = std::string(3100, 'x') + "\n";
    fake_io io;
    io.input = longline + "next\n" + std::string(1023, 'y') + "\n" + std::string(1024, 'z');
    EXPECT_EQ(read_all(io, 1024), reference(io.input));

    fake_io edge;
    edge.input = std::string(15, 'a') + "\n" + "bc\n";
    fake_scope scope(edge);
    char buf[16];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    stralloc sa{};
    int match = 0;
    ASSERT_EQ(getln(&s, &sa, &match, '\n'), 0);
    EXPECT_EQ(std::string(sa.bytes, sa.len), edge.input.substr(0, 16));
    EXPECT_EQ(edge.asks.size(), 1u) << "read past a line that ended with the refill";
    EXPECT_EQ(s.pending, 0);
    ASSERT_EQ(getln(&s, &sa, &match, '\n'), 0);
    EXPECT_EQ(std::string(sa.bytes, sa.len), "bc\n");
    EXPECT_EQ(edge.asks.size(), 2u);
}

// Whatever sizes the reads deliver, and through an interrupted read, the lines are the same
// as a plain split of the input.
TEST(Getln, ArbitraryReadSizesGiveSameLines) {
    const std::string inputs[] = {
        "abc\ndef\n\n\nx" + std::string(3000, 'l') + "\n" + std::string(1023, 'm') + "\ntail",
        "one\n" + std::string(1024, 'n') + "\n" + std::string(2048, 'o') + "\n",
        std::string("a\0b\n\0\n", 6),
    };
    const std::vector<int> step_sets[] = {{1}, {2}, {3, 1, 7}, {1023}, {1024}, {1, 1025, 5}};
    for (const std::string &in : inputs) {
        const lines want = reference(in);
        for (const std::vector<int> &steps : step_sets) {
            for (const int cap : {1024, 5}) {
                SCOPED_TRACE("input of " + std::to_string(in.size()) + " bytes, first step " +
                             std::to_string(steps[0]) + ", buffer " + std::to_string(cap));
                fake_io io;
                io.input = in;
                io.steps = steps;
                io.fail_at = 2;
                io.fail_errno = EINTR;
                EXPECT_EQ(read_all(io, cap), want);
            }
        }
    }
    fake_io other_sep;
    other_sep.input = "a,b,,c";
    EXPECT_EQ(read_all(other_sep, 4, ','), reference(other_sep.input, ','));
}

// getln2 leaves the last piece of the line in the stream's buffer; earlier pieces are in sa.
TEST(Getln, Getln2PointsIntoBuffer) {
    fake_io io;
    io.input = "abcdefg\nxy";
    fake_scope scope(io);
    char buf[4];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    stralloc sa{};
    char *cont = nullptr;
    int clen = -1;
    ASSERT_EQ(getln2(&s, &sa, &cont, &clen, '\n'), 0);
    EXPECT_EQ(std::string(sa.bytes, sa.len), "abcd");
    ASSERT_EQ(clen, 4);
    EXPECT_TRUE(cont >= buf && cont + clen <= buf + sizeof buf);
    EXPECT_EQ(std::string(cont, 4), "efg\n");
    ASSERT_EQ(getln2(&s, &sa, &cont, &clen, '\n'), 0);
    EXPECT_EQ(clen, 0);
    EXPECT_EQ(std::string(sa.bytes, sa.len), "xy");
}

TEST(Getln, ReadErrorIsReported) {
    fake_io io;
    io.input = "abcdefgh";
    io.fail_at = 1;
    fake_scope scope(io);
    char buf[4];
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf, sizeof buf);
    stralloc sa{};
    int match = 0;
    errno = 0;
    EXPECT_EQ(getln(&s, &sa, &match, '\n'), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(sa.bytes, sa.len), "abcd") << "bytes already gathered stay consumed";
}

}  // namespace
