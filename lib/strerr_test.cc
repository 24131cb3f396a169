#include "strerr.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errtext.h"
#include "substdio.h"
#include "test_support.h"

namespace {

using ints = std::vector<int>;

// Points the diagnostic stream at the recording fake for the scope's lifetime.
struct err_capture {
    fake_io io;
    fake_scope scope{io};
    substdio_op saved = subfderr->transfer;
    err_capture() {
        subfderr->transfer = fake_write;
    }
    ~err_capture() {
        subfderr->transfer = saved;
    }
    err_capture(const err_capture &) = delete;
    err_capture &operator=(const err_capture &) = delete;
};

struct line_case {
    const char *name;
    const char *t[6];
    const strerr *se;
    const char *want;
};

// Absent texts are skipped (not written as anything), empty ones add nothing, and record
// texts follow the caller's, chain order kept, absent record texts skipped too.
TEST(Strerr, TextsAndRecords) {
    static const strerr second = {nullptr, "c", "d", "e"};
    static const strerr first = {&second, "a", nullptr, "b"};
    static const strerr only1 = {nullptr, "r1", nullptr, nullptr};
    const line_case cases[] = {
        {"nothing", {}, nullptr, "\n"},
        {"t1 and t3", {"a", nullptr, "b"}, nullptr, "ab\n"},
        {"all empty", {"", "", "", "", "", ""}, nullptr, "\n"},
        {"all six", {"1", "2", "3", "4", "5", "6"}, nullptr, "123456\n"},
        {"t6 alone", {nullptr, nullptr, nullptr, nullptr, nullptr, "6"}, nullptr, "6\n"},
        {"record text1 only", {"x: "}, &only1, "x: r1\n"},
        {"chain", {"p: "}, &first, "p: abcde\n"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        err_capture cap;
        EXPECT_EQ(strerr_warn(c.t[0], c.t[1], c.t[2], c.t[3], c.t[4], c.t[5], c.se), 0);
        EXPECT_EQ(cap.io.output, c.want);
        EXPECT_EQ(cap.io.asks.size(), 1u);
    }
}

// The stream starts each line empty and holds 256 bytes: a line of up to 256 bytes, newline
// included, is one write however it is split into texts; 257 bytes take two.
TEST(Strerr, LineOf256BytesIsOneWrite) {
    const struct {
        const char *name;
        std::vector<size_t> parts;  // text lengths; the newline follows
        ints writes;
    } cases[] = {
        {"255 + newline", {255}, {256}},
        {"split 100 100 55", {100, 100, 55}, {256}},
        {"256 + newline", {256}, {256, 1}},
        {"split 200 56", {200, 56}, {256, 1}},
        {"one text longer than the buffer", {300}, {300, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        std::string want;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            texts.push_back(std::string(c.parts[i], static_cast<char>('a' + i)));
            want += texts.back();
        }
        texts.resize(6);
        auto arg = [&](size_t i) { return i < c.parts.size() ? texts[i].c_str() : nullptr; };
        err_capture cap;
        (void)strerr_warn(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), nullptr);
        EXPECT_EQ(cap.io.asks, c.writes);
        EXPECT_EQ(cap.io.output, want + "\n");
    }
}

// The error text comes from errno as it was when the line started, even when writing the
// line changes errno before the record is reached.
TEST(Strerr, SysRecordTakesErrnoFirst) {
    err_capture cap;
    cap.io.clobber_errno = EIO;
    const std::string lead(300, 'x');
    errno = ENOENT;
    (void)strerr_warn(lead.c_str(), ": ", nullptr, nullptr, nullptr, nullptr, &strerr_sys);
    EXPECT_EQ(cap.io.output, lead + ": file does not exist\n");
    EXPECT_EQ(strerr_sys.next, nullptr);
    EXPECT_STREQ(strerr_sys.text2, "");
    EXPECT_STREQ(strerr_sys.text3, "");
    errno = 0;
    strerr_sysinit();
    EXPECT_STREQ(strerr_sys.text1, "no error");
}

// A failed write is reported by the result only; the next line starts from an empty stream.
TEST(Strerr, WriteFailureIsOnlyTheResult) {
    err_capture cap;
    cap.io.fail_at = 0;
    EXPECT_EQ(strerr_warn("lost", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(strerr_warn("kept", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cap.io.output, "kept\n");
}

// The short forms pad with null texts: each line is the same bytes, in the same one write, as
// the full call; a mistake in the padding would drop, repeat or move a text.
TEST(Strerr, ShortFormsWriteTheFullLine) {
    static const strerr rec = {nullptr, "r1", "r2", "r3"};
    struct row {
        const char *name;
        int (*short_form)();
        const char *want;
    };
    const row rows[] = {
        {"one text", [] { return strerr_warns(nullptr, "a"); }, "a\n"},
        {"text and record", [] { return strerr_warns(&rec, "a: "); }, "a: r1r2r3\n"},
        {"null in the middle", [] { return strerr_warns(nullptr, "a", nullptr, "c"); }, "ac\n"},
        {"six texts", [] { return strerr_warns(&rec, "1", "2", "3", "4", "5", "6"); },
         "123456r1r2r3\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        err_capture cap;
        EXPECT_EQ(r.short_form(), 0);
        EXPECT_EQ(cap.io.output, r.want);
        EXPECT_EQ(cap.io.asks, ints{static_cast<int>(std::string(r.want).size())});
    }
    EXPECT_EXIT(strerr_dies(100, &rec, "p: ", "t"), ::testing::ExitedWithCode(100),
                "^p: tr1r2r3\n$");
}

void exit_handler_marker() {
    (void)!write(2, "exit handler ran\n", 17);
}

// strerr_die writes its line to standard error and ends at once: exit handlers never run,
// and a closed standard error does not change the status.
TEST(Strerr, DieWritesLineAndExits) {
    for (const int status : {0, 100, 111}) {
        SCOPED_TRACE(status);
        EXPECT_EXIT(
            {
                (void)atexit(exit_handler_marker);
                strerr_die(status, "tolva-receipt: info: ", "done", nullptr, nullptr, nullptr,
                           nullptr, nullptr);
            },
            ::testing::ExitedWithCode(status), "^tolva-receipt: info: done\n$");
    }
    EXPECT_EXIT(
        {
            (void)close(2);
            strerr_die(111, "tolva-receipt: fatal: ", "x", nullptr, nullptr, nullptr, nullptr,
                       &strerr_sys);
        },
        ::testing::ExitedWithCode(111), "");
}

}  // namespace
