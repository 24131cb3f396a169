#include "recorder.h"

#include <string>

#include <gtest/gtest.h>

// The recorder's one line, exactly: prefix, address, ": receipt " for event 2 and ": bounce "
// for any other code, the decimal number, ": " and a newline. Result 1 every time; the
// directory, the token and the fatal prefix leave no trace.
TEST(Recorder, LineAndResult) {
    struct row {
        const char *addr;
        uint32_t num;
        int event;
        const char *want;
    };
    const row rows[] = {
        {"list@host", 123, event_receipt, "tolva-receipt: info: list@host: receipt 123: \n"},
        {"joe@host", 7, event_bounce, "tolva-receipt: info: joe@host: bounce 7: \n"},
        {nullptr, 0, event_receipt, "tolva-receipt: info: : receipt 0: \n"},
        {"", 0, event_bounce, "tolva-receipt: info: : bounce 0: \n"},
        {"a@b", 4294967295u, 0, "tolva-receipt: info: a@b: bounce 4294967295: \n"},
        {"a@b", 10, 1, "tolva-receipt: info: a@b: bounce 10: \n"},
    };
    static stralloc token{};
    ASSERT_TRUE(stralloc_copys(&token, "secret-token"));
    for (const row &r : rows) {
        ::testing::internal::CaptureStderr();
        const int res = subreceipt("/some/dir", r.num, &token, r.addr, r.event,
                                   "tolva-receipt: info: ", "FATAL: ");
        const std::string got = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(res, 1);
        EXPECT_EQ(got, r.want) << "addr " << (r.addr ? r.addr : "(absent)") << " event " << r.event;
    }
}

// The closing hook runs right before the status-0 ends: it must write nothing (standard
// error would get a line of its own) and leave the recorder usable, before or after a line.
TEST(Recorder, ClosingHookIsSilent) {
    static stralloc token{};
    ::testing::internal::CaptureStderr();
    closesql();
    EXPECT_EQ(subreceipt("d", 1, &token, "a@b", event_bounce, "i: ", "f: "), 1);
    closesql();
    closesql();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "i: a@b: bounce 1: \n");
}
